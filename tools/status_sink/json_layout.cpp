#include "tools/status_sink/json_layout.hpp"

#include <cctype>

namespace korvane::tools {
namespace {

constexpr int kMaxDepth = 256;

class Layout {
 public:
  Layout(std::string_view in, int indent) : in_(in), indent_(indent) {}

  std::optional<std::string> Run() {
    SkipSpace();
    if (!Value(0)) return std::nullopt;
    SkipSpace();
    if (pos_ != in_.size()) return std::nullopt;
    return std::move(out_);
  }

 private:
  bool Value(int depth) {
    if (depth > kMaxDepth || pos_ >= in_.size()) return false;
    switch (in_[pos_]) {
      case '{':
        return Container(depth, '}', true);
      case '[':
        return Container(depth, ']', false);
      case '"':
        return String();
      case 't':
        return Literal("true");
      case 'f':
        return Literal("false");
      case 'n':
        return Literal("null");
      default:
        return Number();
    }
  }

  bool Container(int depth, char close, bool object) {
    out_.push_back(in_[pos_++]);
    SkipSpace();
    if (Peek() == close) {
      out_.push_back(in_[pos_++]);
      return true;
    }
    for (;;) {
      Newline(depth + 1);
      if (object) {
        if (Peek() != '"' || !String()) return false;
        SkipSpace();
        if (Peek() != ':') return false;
        ++pos_;
        out_ += indent_ > 0 ? ": " : ":";
        SkipSpace();
      }
      if (!Value(depth + 1)) return false;
      SkipSpace();
      if (Peek() == ',') {
        out_.push_back(in_[pos_++]);
        SkipSpace();
        continue;
      }
      if (Peek() != close) return false;
      Newline(depth);
      out_.push_back(in_[pos_++]);
      return true;
    }
  }

  bool String() {
    const std::size_t start = pos_++;
    while (pos_ < in_.size()) {
      const auto c = static_cast<unsigned char>(in_[pos_]);
      if (c == '"') {
        ++pos_;
        out_.append(in_.substr(start, pos_ - start));
        return true;
      }
      if (c < 0x20) return false;
      if (c == '\\') {
        ++pos_;
        if (pos_ >= in_.size()) return false;
        const char e = in_[pos_];
        if (e == 'u') {
          for (int i = 1; i <= 4; ++i) {
            if (pos_ + i >= in_.size() ||
                std::isxdigit(static_cast<unsigned char>(in_[pos_ + i])) == 0) {
              return false;
            }
          }
          pos_ += 4;
        } else if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) {
          return false;
        }
      }
      ++pos_;
    }
    return false;
  }

  bool Number() {
    const std::size_t start = pos_;
    if (Peek() == '-') ++pos_;
    if (Peek() == '0') {
      ++pos_;
    } else if (!Digits()) {
      return false;
    }
    if (Peek() == '.') {
      ++pos_;
      if (!Digits()) return false;
    }
    if (Peek() == 'e' || Peek() == 'E') {
      ++pos_;
      if (Peek() == '+' || Peek() == '-') ++pos_;
      if (!Digits()) return false;
    }
    out_.append(in_.substr(start, pos_ - start));
    return true;
  }

  bool Digits() {
    const std::size_t start = pos_;
    while (std::isdigit(static_cast<unsigned char>(Peek())) != 0) ++pos_;
    return pos_ > start;
  }

  bool Literal(std::string_view word) {
    if (in_.substr(pos_, word.size()) != word) return false;
    out_.append(word);
    pos_ += word.size();
    return true;
  }

  void Newline(int depth) {
    if (indent_ <= 0) return;
    out_.push_back('\n');
    out_.append(static_cast<std::size_t>(depth * indent_), ' ');
  }

  char Peek() const { return pos_ < in_.size() ? in_[pos_] : '\0'; }

  void SkipSpace() {
    while (pos_ < in_.size() &&
           (in_[pos_] == ' ' || in_[pos_] == '\t' || in_[pos_] == '\n' || in_[pos_] == '\r')) {
      ++pos_;
    }
  }

  std::string_view in_;
  int indent_;
  std::size_t pos_ = 0;
  std::string out_;
};

}  // namespace

std::optional<std::string> LayoutJson(std::string_view text, int indent) {
  return Layout(text, indent).Run();
}

}  // namespace korvane::tools
