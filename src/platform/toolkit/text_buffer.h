#pragma once

#include <QString>
#include <QStringView>
#include <cstddef>
#include <string>
#include <vector>

namespace dbc::platform::toolkit {

// An editor's text as UTF-16 in chunks of a few thousand code units. Each chunk counts its line
// breaks, surrogate pairs and units outside printable ASCII, so lines, code points and
// positions are found through per-chunk sums, and a splice rewrites only the chunks it touches:
// its cost follows the size of the splice and the number of chunks, not the text's length.
class TextBuffer {
 public:
  TextBuffer();

  int size() const { return size_; }
  int line_count() const { return line_breaks_ + 1; }
  int line_start(int line) const;
  // Where the line's text ends, before its line break.
  int line_end(int line) const;
  int line_of(int pos) const;

  QChar at(int pos) const;
  QString mid(int pos, int length) const;
  std::string utf8(int pos, int length) const;
  // Calls `f(piece, plain)` for consecutive pieces of [pos, pos + length), where `plain` says
  // every unit of the piece is printable ASCII (a line break does not count); stops when `f`
  // returns false.
  template <class F>
  void for_each_piece(int pos, int length, F&& f) const {
    std::size_t c = chunk_of(pos);
    int offset = pos - starts_[c];
    while (length > 0 && c < chunks_.size()) {
      const Chunk& chunk = chunks_[c];
      const int take = std::min(length, static_cast<int>(chunk.text.size()) - offset);
      if (take > 0) {
        const QStringView piece(chunk.text.data() + offset, take);
        if (!f(piece, chunk.not_plain == 0 || is_plain(piece)))
          return;
        length -= take;
      }
      ++c;
      offset = 0;
    }
  }

  // Code points before UTF-16 position `pos`, and the position after `points` code points.
  int code_points_before(int pos) const;
  int position_of_code_point(int points) const;

  // Replaces [pos, pos + remove) by `insert`. The range must lie in the text.
  void splice(int pos, int remove, QStringView insert);

  static bool is_plain(QStringView text);

 private:
  struct Chunk {
    std::u16string text;
    int line_breaks = 0;
    int pairs = 0;      // high surrogates
    int not_plain = 0;  // units outside printable ASCII, line breaks aside
  };

  static Chunk make_chunk(std::u16string text);
  std::size_t chunk_of(int pos) const;
  void reindex(std::size_t from);

  std::vector<Chunk> chunks_;
  // Per chunk: its first position, and the line breaks and surrogate pairs before it.
  std::vector<int> starts_;
  std::vector<int> breaks_before_;
  std::vector<int> pairs_before_;
  int size_ = 0;
  int line_breaks_ = 0;
  int pairs_ = 0;
};

}  // namespace dbc::platform::toolkit
