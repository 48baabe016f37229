/*
 * Keeps text in chunks alongside three prefix arrays: each chunk's start, and the line breaks and
 * high surrogates before it. `reindex` rebuilds these arrays from the first changed chunk. Lookups
 * binary-search a prefix array, then scan inside one chunk, and `splice` rebuilds only the chunks
 * it touches. The buffer always has at least one chunk, which may be empty.
 */
#include "platform/toolkit/text_buffer.h"

#include <algorithm>

namespace dbc::platform::toolkit {

namespace {

// A chunk grows to kMaxChunk units, then is cut in two; a splice that leaves a small chunk joins
// it with its neighbour when both fit in one.
constexpr int kMaxChunk = 4096;

int count_of(std::u16string_view text, char16_t unit) {
  return static_cast<int>(std::count(text.begin(), text.end(), unit));
}

// Each high surrogate (0xD800–0xDBFF) stands for one surrogate pair.
int high_surrogates(std::u16string_view text) {
  return static_cast<int>(
      std::count_if(text.begin(), text.end(), [](char16_t u) { return u >= 0xD800 && u < 0xDC00; }));
}

}  // namespace

TextBuffer::TextBuffer() {
  // `reindex` and `chunk_of` read `chunks_.back()` and `starts_[0]`, so the single empty chunk
  // must exist from the start.
  chunks_.emplace_back();
  reindex(0);
}

bool TextBuffer::is_plain(QStringView text) {
  // Only 0x20–0x7E count; a line break is not plain here.
  return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() >= 0x20 && c.unicode() < 0x7F; });
}

TextBuffer::Chunk TextBuffer::make_chunk(std::u16string text) {
  Chunk chunk;
  chunk.line_breaks = count_of(text, u'\n');
  chunk.pairs = high_surrogates(text);
  chunk.not_plain = static_cast<int>(std::count_if(
      text.begin(), text.end(), [](char16_t u) { return u != u'\n' && (u < 0x20 || u >= 0x7F); }));
  chunk.text = std::move(text);
  return chunk;
}

// Prefix sums from `from` on; entries before `from` are kept as they are. For chunks of 10 and 5
// units, starts are {0, 10} and the size is 15.
void TextBuffer::reindex(std::size_t from) {
  starts_.resize(chunks_.size());
  breaks_before_.resize(chunks_.size());
  pairs_before_.resize(chunks_.size());
  for (std::size_t c = from; c < chunks_.size(); ++c) {
    if (c == 0) {
      starts_[0] = breaks_before_[0] = pairs_before_[0] = 0;
      continue;
    }
    const Chunk& prev = chunks_[c - 1];
    starts_[c] = starts_[c - 1] + static_cast<int>(prev.text.size());
    breaks_before_[c] = breaks_before_[c - 1] + prev.line_breaks;
    pairs_before_[c] = pairs_before_[c - 1] + prev.pairs;
  }
  const Chunk& last = chunks_.back();
  size_ = starts_.back() + static_cast<int>(last.text.size());
  line_breaks_ = breaks_before_.back() + last.line_breaks;
  pairs_ = pairs_before_.back() + last.pairs;
}

std::size_t TextBuffer::chunk_of(int pos) const {
  // Picks the last chunk starting at or before `pos`, so the end position falls in the last chunk,
  // and a boundary falls in the later chunk: with starts {0, 4096}, position 4096 is in chunk 1.
  auto it = std::upper_bound(starts_.begin(), starts_.end(), pos);
  return static_cast<std::size_t>(std::max<std::ptrdiff_t>(0, it - starts_.begin() - 1));
}

int TextBuffer::line_start(int line) const {
  // Lines before 0 clamp to the start and lines past the last clamp to the end.
  if (line <= 0)
    return 0;
  if (line > line_breaks_)
    return size_;
  // The chunk holding the line's break: the last one with fewer breaks before it than `line`.
  auto it = std::upper_bound(breaks_before_.begin(), breaks_before_.end(), line - 1);
  const auto c = static_cast<std::size_t>(it - breaks_before_.begin() - 1);
  int wanted = line - breaks_before_[c];
  const std::u16string& text = chunks_[c].text;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == u'\n' && --wanted == 0)
      return starts_[c] + static_cast<int>(i) + 1;
  }
  return size_;
}

int TextBuffer::line_end(int line) const {
  // A line other than the last ends at its own break, one unit before the next line starts.
  return line >= line_breaks_ ? size_ : line_start(line + 1) - 1;
}

int TextBuffer::line_of(int pos) const {
  pos = std::clamp(pos, 0, size_);
  const std::size_t c = chunk_of(pos);
  const std::u16string_view text(chunks_[c].text);
  return breaks_before_[c] + count_of(text.substr(0, static_cast<std::size_t>(pos - starts_[c])), u'\n');
}

QChar TextBuffer::at(int pos) const {
  // Positions outside the text give a null QChar.
  if (pos < 0 || pos >= size_)
    return {};
  const std::size_t c = chunk_of(pos);
  return QChar(chunks_[c].text[static_cast<std::size_t>(pos - starts_[c])]);
}

QString TextBuffer::mid(int pos, int length) const {
  // Both arguments are clamped, so an out-of-range request gives a shorter or empty string.
  pos = std::clamp(pos, 0, size_);
  length = std::clamp(length, 0, size_ - pos);
  QString out;
  out.reserve(length);
  for_each_piece(pos, length, [&out](QStringView piece, bool) {
    out.append(piece);
    return true;
  });
  return out;
}

std::string TextBuffer::utf8(int pos, int length) const { return mid(pos, length).toStdString(); }

int TextBuffer::code_points_before(int pos) const {
  pos = std::clamp(pos, 0, size_);
  if (pairs_ == 0)
    return pos;
  const std::size_t c = chunk_of(pos);
  const std::u16string_view text(chunks_[c].text);
  // Each high surrogate before `pos` removes one unit from the count: in "a😀b", position 3 has 3 −
  // 1 = 2 code points before it.
  return pos - pairs_before_[c] - high_surrogates(text.substr(0, static_cast<std::size_t>(pos - starts_[c])));
}

int TextBuffer::position_of_code_point(int points) const {
  if (pairs_ == 0 || points <= 0)
    return std::clamp(points, 0, size_);
  // Code points before each chunk grow with its index: find the last chunk starting at or
  // before `points`, then walk it.
  std::size_t lo = 0;
  std::size_t hi = chunks_.size();
  while (hi - lo > 1) {
    const std::size_t mid = (lo + hi) / 2;
    // `starts_[mid] - pairs_before_[mid]` is the count of code points before chunk `mid`.
    if (starts_[mid] - pairs_before_[mid] <= points)
      lo = mid;
    else
      hi = mid;
  }
  int left = points - (starts_[lo] - pairs_before_[lo]);
  const std::u16string& text = chunks_[lo].text;
  std::size_t i = 0;
  while (left > 0 && i < text.size()) {
    // A high surrogate moves two units, except as a chunk's last unit.
    i += (text[i] >= 0xD800 && text[i] < 0xDC00 && i + 1 < text.size()) ? 2 : 1;
    --left;
  }
  // Code points left over past the chunk are added as units, then the result is clamped to the
  // text's end.
  return std::min(size_, starts_[lo] + static_cast<int>(i) + (left > 0 ? left : 0));
}

void TextBuffer::splice(int pos, int remove, QStringView insert) {
  pos = std::clamp(pos, 0, size_);
  remove = std::clamp(remove, 0, size_ - pos);
  const std::size_t first = chunk_of(pos);
  // A removal ending on a chunk boundary takes in the following chunk, whose text is then kept
  // whole as the tail.
  std::size_t last = chunk_of(pos + remove);
  const std::u16string_view first_text(chunks_[first].text);
  const std::u16string_view last_text(chunks_[last].text);
  std::u16string joined;
  joined.reserve(static_cast<std::size_t>(pos - starts_[first]) + static_cast<std::size_t>(insert.size()) +
                 last_text.size());
  joined.append(first_text.substr(0, static_cast<std::size_t>(pos - starts_[first])));
  joined.append(reinterpret_cast<const char16_t*>(insert.utf16()), static_cast<std::size_t>(insert.size()));
  joined.append(last_text.substr(static_cast<std::size_t>(pos + remove - starts_[last])));
  // A short result (under 2048 units) absorbs the next chunk when both fit in 4096 units, so small
  // chunks do not pile up after deletions.
  if (joined.size() < kMaxChunk / 2 && last + 1 < chunks_.size() &&
      joined.size() + chunks_[last + 1].text.size() <= kMaxChunk) {
    ++last;
    joined.append(chunks_[last].text);
  }

  std::vector<Chunk> made;
  // The text is cut into the fewest pieces of at most kMaxChunk, of near-equal size: 5000 units
  // give 2 pieces of 2500.
  const std::size_t pieces = std::max<std::size_t>(1, (joined.size() + kMaxChunk - 1) / kMaxChunk);
  const std::size_t even = (joined.size() + pieces - 1) / pieces;
  for (std::size_t start = 0; start < joined.size() || made.empty();) {
    std::size_t end = std::min(joined.size(), start + even);
    // Never cut a surrogate pair in two: each chunk is measured and lexed on its own.
    if (end < joined.size() && joined[end - 1] >= 0xD800 && joined[end - 1] < 0xDC00)
      ++end;
    made.push_back(make_chunk(joined.substr(start, end - start)));
    start = end;
  }
  // An emptied chunk goes unless it is the only one left.
  if (made.size() == 1 && made.front().text.empty() && chunks_.size() > last - first + 1)
    made.clear();
  const auto at = chunks_.begin() + static_cast<std::ptrdiff_t>(first);
  chunks_.erase(at, at + static_cast<std::ptrdiff_t>(last - first + 1));
  chunks_.insert(chunks_.begin() + static_cast<std::ptrdiff_t>(first), std::make_move_iterator(made.begin()),
                 std::make_move_iterator(made.end()));
  // Chunks before `first` are untouched, so their prefix sums stay valid.
  reindex(first);
}

}  // namespace dbc::platform::toolkit
