/*
 * Implements the pull reader. A cursor pos_ over the viewed text_ moves forward as each token is
 * read, and frames_ holds one entry per open array or object, so next_key and next_element know
 * whether a comma is due and which bracket closes. Every fault is built by error_at, which turns a
 * byte offset into a 1-based line and column only when a fault occurs. Numbers are checked against
 * the JSON grammar by hand, then converted with std::from_chars, trying unsigned, then signed,
 * then double. invalid_type consumes a wrongly typed scalar so its message can name the value
 * found.
 */
#include "support/json/json_reader.hpp"

#include <charconv>
#include <limits>

#include "support/contract.hpp"
#include "support/json/json_number.hpp"
#include "support/json/json_writer.hpp"
#include "support/utf8.hpp"

namespace zelvorin::json {
namespace {

// Plain ASCII comparison, so a byte of a multi-byte character, negative when char is signed, is
// never taken as a digit.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decimal exponent of the first significant digit of a valid number token (saturated), which
// tells a token that overflows a double from one that underflows it. All zeros give 0.
long long leading_exponent(std::string_view token) {
  // The sign is dropped first so that the index of the point below counts digits only.
  if (token.front() == '-') token.remove_prefix(1);
  const std::size_t e = token.find_first_of("eE");
  const std::string_view mantissa = token.substr(0, e);
  const std::size_t point = mantissa.find('.');
  const long long integer_digits =
      static_cast<long long>(point == std::string_view::npos ? mantissa.size() : point);
  // Starts at the exponent of the first mantissa digit and drops by one for each leading zero. For
  // "0.001e311", one integer digit gives 0, the three zeros bring it to -3, and adding 311 returns
  // 308.
  long long digit_exponent = integer_digits - 1;  // exponent of the next digit looked at
  bool found = false;
  for (char c : mantissa) {
    if (c == '.') continue;
    if (c != '0') {
      found = true;
      break;
    }
    --digit_exponent;
  }
  if (!found) return 0;
  long long exponent = 0;
  if (e != std::string_view::npos) {
    std::string_view digits = token.substr(e + 1);
    const bool negative = digits.front() == '-';
    if (digits.front() == '+' || digits.front() == '-') digits.remove_prefix(1);
    for (char c : digits) {
      // Accumulation stops once the exponent passes 1e9, far beyond any double's range, so an
      // exponent of any length cannot overflow long long.
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (c - '0');
    }
    if (negative) exponent = -exponent;
  }
  // For "10e308", the digit exponent 1 plus 308 gives 309, which the caller treats as overflow.
  // For "100000e-330", 5 - 330 gives -325, which the caller treats as underflow.
  return digit_exponent + exponent;
}

}  // namespace

std::string Error::text() const {
  std::string out = message;
  out += " at line ";
  append_unsigned(out, line);
  out += " column ";
  append_unsigned(out, column);
  return out;
}

// The final return is reached only if kind holds a value outside the enum; it keeps every path
// returning a value.
double Number::as_double() const {
  switch (kind) {
    case Kind::Unsigned: return static_cast<double>(u);
    case Kind::Signed: return static_cast<double>(i);
    case Kind::Float: return f;
  }
  return f;
}

std::string Number::describe() const {
  // A Float that carries negative_integer was written as an integer ("-0", or one below the int64
  // range), so it is labelled and shown as written. For "-0" the result is "integer `-0`".
  const bool written_as_integer = kind != Kind::Float || !negative_integer.empty();
  std::string out = written_as_integer ? "integer `" : "floating point `";
  switch (kind) {
    case Kind::Unsigned: append_unsigned(out, u); break;
    case Kind::Signed: append_signed(out, i); break;
    case Kind::Float:
      if (negative_integer.empty()) {
        append_number(out, f);
      } else {
        out += negative_integer;
      }
      break;
  }
  out += '`';
  return out;
}

Error Reader::error_at(std::size_t offset, std::string message) const {
  if (offset > text_.size()) offset = text_.size();
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t k = 0; k < offset; ++k) {
    if (text_[k] == '\n') {
      ++line;
      line_start = k + 1;
    }
  }
  return Error{std::move(message), line, offset - line_start + 1};
}

Error Reader::error_here(std::string message) const { return error_at(pos_, std::move(message)); }

Error Reader::error_after(std::string message) const {
  // Points at the last byte of the value just read; at offset 0 nothing has been read, so the
  // first byte is used.
  return error_at(pos_ == 0 ? 0 : pos_ - 1, std::move(message));
}

void Reader::skip_whitespace() {
  while (pos_ < text_.size()) {
    const char c = text_[pos_];
    // Only the four JSON whitespace bytes are skipped. Anything else, such as a form feed or a "/"
    // opening a comment, stops the skip and then fails when read as a value.
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
    ++pos_;
  }
}

// Classifies by the first byte alone and consumes nothing beyond whitespace. "tru" is True here
// and fails only when read_literal checks the remaining bytes.
Token Reader::peek() {
  skip_whitespace();
  if (pos_ >= text_.size()) return Token::End;
  switch (text_[pos_]) {
    case '{': return Token::ObjectStart;
    case '[': return Token::ArrayStart;
    case '"': return Token::String;
    case 't': return Token::True;
    case 'f': return Token::False;
    case 'n': return Token::Null;
    // A leading "+" or "." gives Invalid, so "+1" and ".5" fail as "expected value".
    default: return text_[pos_] == '-' || is_digit(text_[pos_]) ? Token::Number : Token::Invalid;
  }
}

std::expected<void, Error> Reader::open(char bracket, bool object) {
  skip_whitespace();
  if (pos_ >= text_.size()) return std::unexpected(error_here("end of input while parsing a value"));
  if (text_[pos_] != bracket) {
    return std::unexpected(error_here(object ? "expected `{`" : "expected `[`"));
  }
  // The depth check comes before the bracket is consumed, so the fault stands at the bracket that
  // would open level 128 (column 128 for 128 "[" in a row).
  if (frames_.size() >= kMaxDepth) {
    return std::unexpected(error_here("nesting deeper than 127 levels"));
  }
  ++pos_;
  // first starts true because no comma is due before the first member or element.
  frames_.push_back(Frame{object, true});
  return {};
}

std::expected<void, Error> Reader::begin_object() { return open('{', true); }
std::expected<void, Error> Reader::begin_array() { return open('[', false); }

std::expected<std::optional<std::string>, Error> Reader::next_key() {
  require(!frames_.empty() && frames_.back().object, "json reader: next_key outside an object");
  skip_whitespace();
  if (pos_ >= text_.size()) return std::unexpected(error_here("end of input while parsing an object"));
  // The closing brace is accepted before the comma check, which makes "{}" valid and pops the
  // frame whether or not any members were read.
  if (text_[pos_] == '}') {
    ++pos_;
    frames_.pop_back();
    return std::optional<std::string>{};
  }
  // After the first member a comma must come before the next key, and a brace right after that
  // comma is reported as a trailing comma rather than as a missing key.
  if (!frames_.back().first) {
    if (text_[pos_] != ',') return std::unexpected(error_here("expected `,` or `}`"));
    ++pos_;
    skip_whitespace();
    if (pos_ >= text_.size()) return std::unexpected(error_here("end of input while parsing an object"));
    if (text_[pos_] == '}') return std::unexpected(error_here("trailing comma"));
  }
  // Cleared before the key is read, so every later call demands a comma.
  frames_.back().first = false;
  if (text_[pos_] != '"') return std::unexpected(error_here("key must be a string"));
  std::string key;
  if (auto read = read_string_into(key); !read) return std::unexpected(std::move(read.error()));
  skip_whitespace();
  if (pos_ >= text_.size()) return std::unexpected(error_here("end of input while parsing an object"));
  if (text_[pos_] != ':') return std::unexpected(error_here("expected `:`"));
  ++pos_;
  // The reader now stands after the colon. The caller must read or skip the value before calling
  // next_key again, or the value's first byte is checked as a comma.
  return std::optional<std::string>{std::move(key)};
}

std::expected<bool, Error> Reader::next_element() {
  require(!frames_.empty() && !frames_.back().object, "json reader: next_element outside an array");
  skip_whitespace();
  if (pos_ >= text_.size()) return std::unexpected(error_here("end of input while parsing an array"));
  // Same shape as next_key without the key: a "]" ends the array and pops its frame, so depth()
  // drops by one.
  if (text_[pos_] == ']') {
    ++pos_;
    frames_.pop_back();
    return false;
  }
  if (!frames_.back().first) {
    if (text_[pos_] != ',') return std::unexpected(error_here("expected `,` or `]`"));
    ++pos_;
    skip_whitespace();
    if (pos_ >= text_.size()) return std::unexpected(error_here("end of input while parsing an array"));
    if (text_[pos_] == ']') return std::unexpected(error_here("trailing comma"));
  }
  frames_.back().first = false;
  return true;
}

std::expected<void, Error> Reader::read_hex4(std::uint32_t& out) {
  // Exactly four hex digits are read, most significant first. For "20AC" the running value is 2,
  // 32, 522, then 8364.
  out = 0;
  for (int k = 0; k < 4; ++k) {
    if (pos_ >= text_.size()) return std::unexpected(error_here("end of input while parsing a string"));
    const int digit = hex_value(text_[pos_]);
    if (digit < 0) return std::unexpected(error_here("invalid \\u escape"));
    out = out * 16 + static_cast<std::uint32_t>(digit);
    ++pos_;
  }
  return {};
}

std::expected<void, Error> Reader::read_string_into(std::string& out) {
  // Precondition: pos_ is on the opening quote, which callers check through peek() or through the
  // key check in next_key.
  ++pos_;  // the opening quotation mark
  while (true) {
    if (pos_ >= text_.size()) return std::unexpected(error_here("end of input while parsing a string"));
    const char c = text_[pos_];
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"') {
      ++pos_;
      return {};
    }
    // Raw bytes below 0x20, including tab and newline, are refused; only the escapes below can
    // produce them.
    if (byte < 0x20) return std::unexpected(error_here("control character in string"));
    // A non-ASCII byte is handed to utf8::decode as the start of one sequence, and the whole
    // sequence is copied unchanged once accepted. A refused sequence is reported at its first
    // byte.
    if (byte >= 0x80) {
      const utf8::Decoded d = utf8::decode(text_, pos_);
      if (!d.valid) return std::unexpected(error_here("invalid UTF-8 in string"));
      out.append(text_.substr(pos_, d.length));
      pos_ += d.length;
      continue;
    }
    if (c != '\\') {
      out.push_back(c);
      ++pos_;
      continue;
    }
    ++pos_;
    if (pos_ >= text_.size()) return std::unexpected(error_here("end of input while parsing a string"));
    const char escape = text_[pos_];
    switch (escape) {
      case '"': out.push_back('"'); break;
      case '\\': out.push_back('\\'); break;
      case '/': out.push_back('/'); break;
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'u': {
        // escape_start is the backslash, so surrogate faults point at the start of the escape, not
        // at its digits.
        const std::size_t escape_start = pos_ - 1;
        ++pos_;
        std::uint32_t code = 0;
        // The expected types match, so a hex fault passes through unchanged, positioned at the bad
        // digit.
        if (auto hex = read_hex4(code); !hex) return hex;
        if (code >= 0xDC00 && code <= 0xDFFF) {
          return std::unexpected(error_at(escape_start, "unpaired low surrogate in \\u escape"));
        }
        if (code >= 0xD800 && code <= 0xDBFF) {
          // Only a following \u escape of a low surrogate completes the pair; anything else
          // would leave half a character, which has no UTF-8 form.
          if (text_.substr(pos_, 2) != "\\u") {
            return std::unexpected(error_at(escape_start, "unpaired high surrogate in \\u escape"));
          }
          pos_ += 2;
          std::uint32_t low = 0;
          if (auto hex = read_hex4(low); !hex) return hex;
          if (low < 0xDC00 || low > 0xDFFF) {
            return std::unexpected(error_at(escape_start, "unpaired high surrogate in \\u escape"));
          }
          code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        }
        utf8::append(out, code);
        continue;  // pos_ already stands after the escape
      }
      default:
        return std::unexpected(error_here("invalid escape"));
    }
    ++pos_;
  }
}

std::expected<std::string, Error> Reader::read_string() {
  // A wrong type is reported by invalid_type, which reads the value found so it can describe it.
  if (peek() != Token::String) return std::unexpected(invalid_type("a string"));
  std::string out;
  if (auto read = read_string_into(out); !read) return std::unexpected(std::move(read.error()));
  return out;
}

std::expected<Number, Error> Reader::read_number() {
  if (peek() != Token::Number) return std::unexpected(invalid_type("a number"));
  const std::size_t start = pos_;
  const bool negative = text_[pos_] == '-';
  if (negative) ++pos_;
  const auto digit_here = [&] { return pos_ < text_.size() && is_digit(text_[pos_]); };
  // A lone "-", or a "-" followed by a non-digit as in "-Infinity", fails at the byte after the
  // sign.
  if (!digit_here()) return std::unexpected(error_here("invalid number"));
  // A zero integer part must stand alone: "01" fails at its second digit, while "0.5" and "0e1"
  // continue.
  if (text_[pos_] == '0') {
    ++pos_;
    if (digit_here()) return std::unexpected(error_here("invalid number: leading zero"));
  } else {
    while (digit_here()) ++pos_;
  }
  bool integer = true;
  if (pos_ < text_.size() && text_[pos_] == '.') {
    integer = false;
    ++pos_;
    // At least one digit must follow the point, and likewise the exponent marker and its sign, so
    // "1." and "1e+" are refused.
    if (!digit_here()) return std::unexpected(error_here("invalid number"));
    while (digit_here()) ++pos_;
  }
  if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    integer = false;
    ++pos_;
    if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    if (!digit_here()) return std::unexpected(error_here("invalid number"));
    while (digit_here()) ++pos_;
  }
  // The token now matches the grammar exactly, which std::from_chars accepts in full; the contract
  // check after the float conversion relies on this.
  const std::string_view token = text_.substr(start, pos_ - start);
  const char* first = token.data();
  const char* last = token.data() + token.size();

  Number number;
  // A non-negative integer first tries uint64; if it does not fit, it falls through to the float
  // conversion.
  if (integer && !negative) {
    auto [ptr, ec] = std::from_chars(first, last, number.u);
    if (ec == std::errc{} && ptr == last) {
      number.kind = Number::Kind::Unsigned;
      return number;
    }
  } else if (integer) {
    auto [ptr, ec] = std::from_chars(first, last, number.i);
    // A negative integer that is zero ("-0") or does not fit in int64 falls through, keeping its
    // text in negative_integer so describe can show it as written.
    if (ec == std::errc{} && ptr == last && number.i != 0) {
      number.kind = Number::Kind::Signed;
      return number;
    }
    number.i = 0;  // "-0" is the float negative zero
    number.negative_integer = token;
  }
  number.kind = Number::Kind::Float;
  auto [ptr, ec] = std::from_chars(first, last, number.f, std::chars_format::general);
  // std::from_chars reports both overflow and underflow as out of range, so the token's leading
  // exponent tells them apart. An exponent of 0 or more means a magnitude of at least 1, which can
  // only have overflowed.
  if (ec == std::errc::result_out_of_range) {
    if (leading_exponent(token) >= 0) {
      return std::unexpected(error_at(start, "number out of range"));
    }
    number.f = negative ? -0.0 : 0.0;  // too small: rounds to zero
    return number;
  }
  // Any other outcome would mean the hand check above and from_chars disagree, which is treated as
  // a broken contract, not as an input fault.
  require(ec == std::errc{} && ptr == last, "json reader: number token not converted");
  return number;
}

std::expected<void, Error> Reader::read_literal(std::string_view word) {
  // Matches word byte by byte. A mismatch, or the end of the text, is reported at the first byte
  // that differs: "nul" fails at column 4.
  for (char expected : word) {
    if (pos_ >= text_.size()) return std::unexpected(error_here("end of input while parsing a value"));
    if (text_[pos_] != expected) return std::unexpected(error_here("invalid literal"));
    ++pos_;
  }
  return {};
}

std::expected<bool, Error> Reader::read_bool() {
  const Token token = peek();
  if (token == Token::True) {
    if (auto read = read_literal("true"); !read) return std::unexpected(std::move(read.error()));
    return true;
  }
  if (token == Token::False) {
    if (auto read = read_literal("false"); !read) return std::unexpected(std::move(read.error()));
    return false;
  }
  return std::unexpected(invalid_type("a boolean"));
}

std::expected<void, Error> Reader::read_null() {
  if (peek() != Token::Null) return std::unexpected(invalid_type("null"));
  return read_literal("null");
}

// Recurses once per nested level, but begin_object and begin_array refuse level 128 first, so the
// recursion depth is bounded by kMaxDepth.
std::expected<void, Error> Reader::skip_value() {
  switch (peek()) {
    case Token::ObjectStart: {
      if (auto open_result = begin_object(); !open_result) return open_result;
      while (true) {
        auto key = next_key();
        if (!key) return std::unexpected(std::move(key.error()));
        // nullopt means the closing brace was read and the object's frame popped.
        if (!*key) return {};
        if (auto skipped = skip_value(); !skipped) return skipped;
      }
    }
    case Token::ArrayStart: {
      if (auto open_result = begin_array(); !open_result) return open_result;
      while (true) {
        auto more = next_element();
        if (!more) return std::unexpected(std::move(more.error()));
        if (!*more) return {};
        if (auto skipped = skip_value(); !skipped) return skipped;
      }
    }
    case Token::String: {
      std::string ignored;
      return read_string_into(ignored);
    }
    case Token::Number: {
      auto number = read_number();
      if (!number) return std::unexpected(std::move(number.error()));
      return {};
    }
    case Token::True: return read_literal("true");
    case Token::False: return read_literal("false");
    case Token::Null: return read_literal("null");
    case Token::End: return std::unexpected(error_here("end of input while parsing a value"));
    case Token::Invalid: break;
  }
  return std::unexpected(error_here("expected value"));
}

std::expected<void, Error> Reader::finish() {
  skip_whitespace();
  // Any byte left after whitespace fails, so "[1] [2]" is refused at the second bracket.
  if (pos_ < text_.size()) return std::unexpected(error_here("trailing characters"));
  return {};
}

Error Reader::invalid_type(std::string_view expected) {
  std::string found;
  bool container = false;  // not consumed: the fault stands at its bracket
  // The switch consumes the scalar found so the message can name it. A syntax fault in that scalar
  // is returned in place of the type fault.
  switch (peek()) {
    case Token::End: return error_here("end of input while parsing a value");
    case Token::Invalid: return error_here("expected value");
    case Token::ObjectStart:
      found = "map";
      container = true;
      break;
    case Token::ArrayStart:
      found = "sequence";
      container = true;
      break;
    case Token::String: {
      std::string value;
      if (auto read = read_string_into(value); !read) return std::move(read.error());
      found = "string ";
      append_string(found, value);
      break;
    }
    case Token::Number: {
      auto number = read_number();
      if (!number) return std::move(number.error());
      found = number->describe();
      break;
    }
    case Token::True:
    case Token::False: {
      // peek consumed nothing beyond whitespace, so it still tells true from false here.
      const bool value = peek() == Token::True;
      if (auto read = read_literal(value ? "true" : "false"); !read) return std::move(read.error());
      found = value ? "boolean `true`" : "boolean `false`";
      break;
    }
    case Token::Null: {
      if (auto read = read_literal("null"); !read) return std::move(read.error());
      found = "null";
      break;
    }
  }
  std::string message = "invalid type: " + found + ", expected ";
  message.append(expected);
  // A scalar was consumed, so error_after points at its last byte: " null" gives column 5.
  return container ? error_here(std::move(message)) : error_after(std::move(message));
}

}  // namespace zelvorin::json
