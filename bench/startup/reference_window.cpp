// The startup benchmark's reference: the least a Qt Widgets program does to show a window with
// text. It follows db-client's readiness contract: when DB_CLIENT_FIRST_FRAME_FD names a file
// descriptor, "first-frame\n" is written to it once, after the first frame has been painted.

#include <QApplication>
#include <QPaintEvent>
#include <QPainter>
#include <QWidget>

#include <cerrno>
#include <cstdlib>
#include <unistd.h>

namespace {

// Writes the readiness line once; a missing or malformed variable means nobody is waiting.
void report_first_frame() {
  static bool reported = false;
  if (reported) return;
  reported = true;
  const char* value = std::getenv("DB_CLIENT_FIRST_FRAME_FD");
  if (value == nullptr || *value == '\0') return;
  char* end = nullptr;
  long fd = std::strtol(value, &end, 10);
  if (*end != '\0' || fd < 0 || fd > 1 << 20) return;
  static const char kLine[] = "first-frame\n";
  ssize_t ignored = 0;
  do {
    ignored = ::write(static_cast<int>(fd), kLine, sizeof kLine - 1);
  } while (ignored < 0 && errno == EINTR);
}

class ReferenceWindow : public QWidget {
 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), palette().window());
    painter.setPen(palette().windowText().color());
    QFontMetrics metrics(painter.font());
    for (int line = 0; line < 20; ++line) {
      painter.drawText(16, 24 + line * metrics.lineSpacing(),
                       QStringLiteral("Line %1: the quick brown fox jumps over the lazy dog").arg(line + 1));
    }
    painter.end();
    report_first_frame();
  }
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  ReferenceWindow window;
  window.setWindowTitle(QStringLiteral("Startup reference"));
  window.resize(1280, 800);
  window.show();
  return app.exec();
}
