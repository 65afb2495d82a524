#include "tools/status_sink/json_layout.hpp"

#include <cctype>

namespace korvane::tools {
namespace {

constexpr int kMaxDepth = 256;

class Layout {
 public:
  Layout(std::string_view in, int indent) : in_(in), indent_(indent) {}

  std::optional<std::string> run() {
    skipSpace();
    if (!value(0)) return std::nullopt;
    skipSpace();
    if (pos_ != in_.size()) return std::nullopt;
    return std::move(out_);
  }

 private:
  bool value(int depth) {
    if (depth > kMaxDepth || pos_ >= in_.size()) return false;
    switch (in_[pos_]) {
      case '{':
        return container(depth, '}', true);
      case '[':
        return container(depth, ']', false);
      case '"':
        return string();
      case 't':
        return literal("true");
      case 'f':
        return literal("false");
      case 'n':
        return literal("null");
      default:
        return number();
    }
  }

  bool container(int depth, char close, bool object) {
    out_.push_back(in_[pos_++]);
    skipSpace();
    if (peek() == close) {
      out_.push_back(in_[pos_++]);
      return true;
    }
    for (;;) {
      newline(depth + 1);
      if (object) {
        if (peek() != '"' || !string()) return false;
        skipSpace();
        if (peek() != ':') return false;
        ++pos_;
        out_ += indent_ > 0 ? ": " : ":";
        skipSpace();
      }
      if (!value(depth + 1)) return false;
      skipSpace();
      if (peek() == ',') {
        out_.push_back(in_[pos_++]);
        skipSpace();
        continue;
      }
      if (peek() != close) return false;
      newline(depth);
      out_.push_back(in_[pos_++]);
      return true;
    }
  }

  bool string() {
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

  bool number() {
    const std::size_t start = pos_;
    if (peek() == '-') ++pos_;
    if (peek() == '0') {
      ++pos_;
    } else if (!digits()) {
      return false;
    }
    if (peek() == '.') {
      ++pos_;
      if (!digits()) return false;
    }
    if (peek() == 'e' || peek() == 'E') {
      ++pos_;
      if (peek() == '+' || peek() == '-') ++pos_;
      if (!digits()) return false;
    }
    out_.append(in_.substr(start, pos_ - start));
    return true;
  }

  bool digits() {
    const std::size_t start = pos_;
    while (std::isdigit(static_cast<unsigned char>(peek())) != 0) ++pos_;
    return pos_ > start;
  }

  bool literal(std::string_view word) {
    if (in_.substr(pos_, word.size()) != word) return false;
    out_.append(word);
    pos_ += word.size();
    return true;
  }

  void newline(int depth) {
    if (indent_ <= 0) return;
    out_.push_back('\n');
    out_.append(static_cast<std::size_t>(depth * indent_), ' ');
  }

  char peek() const { return pos_ < in_.size() ? in_[pos_] : '\0'; }

  void skipSpace() {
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

std::optional<std::string> layoutJSON(std::string_view text, int indent) {
  return Layout(text, indent).run();
}

}  // namespace korvane::tools
