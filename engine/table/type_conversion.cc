/*
 * Converts single column items between the engine's type letters. Read turns an item into one of
 * three kinds (64-bit integer, double or text bytes). ConvertItem then adapts it to the new type
 * through the As* helpers, truncating floating point and parsing texts. ConvertForWrite, through
 * StoreWhole and StoreReal, refuses any value that would change and says why through WriteResult.
 * Numbers become text through Text, whose result lives in a caller's 64-byte buffer.
 */
#include "engine/table/type_conversion.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>
#include <variant>

#include "engine/util/property.h"

namespace lodex {

namespace {

// A value in transit between two column types.
using Value = std::variant<int64_t, double, std::string_view>;

// Reads a T from the start of the item. An item shorter than T, such as an empty item of an 'I'
// column, reads as zero instead of past its end.
template <typename T>
T Load(const Bytes& value) {
  T result{};
  if (value.Size() >= static_cast<int32_t>(sizeof result)) std::memcpy(&result, value.Contents(), sizeof result);
  return result;
}

std::optional<Value> Read(const Bytes& value, char type) {
  const auto* text = reinterpret_cast<const char*>(value.Contents());
  switch (type) {
    case 'I': return Value(int64_t{Load<int32_t>(value)});
    case 'L': return Value(Load<int64_t>(value));
    case 'F': return Value(double{Load<float>(value)});
    case 'D': return Value(Load<double>(value));
    case 'S': return Value(std::string_view(text, strnlen(text, value.Size())));
    case 'B': return Value(std::string_view(text, value.Size()));
    default: return std::nullopt;
  }
}

// Strips blanks at both ends, then one leading '+', since std::from_chars takes no plus sign: "
// +42\n" becomes "42". A '+' before '-' stays, so "+-3" cannot be parsed, and an all-blank text
// becomes empty, which every parse refuses.
std::string_view Trimmed(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  const size_t first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  text = text.substr(first, text.find_last_not_of(kSpace) - first + 1);
  if (text.size() > 1 && text[0] == '+' && text[1] != '-') text.remove_prefix(1);
  return text;
}

// The whole text as a number of type T, or nothing.
template <typename T>
std::optional<T> Parse(std::string_view text) {
  T result{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), result);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return result;
}

// The value as an integer of type T: texts as integers or else as floating
// point, floating point truncated; nothing when out of T's range.
template <typename T>
std::optional<T> AsInteger(const Value& value) {
  if (const auto* text = std::get_if<std::string_view>(&value)) {
    const std::string_view trimmed = Trimmed(*text);
    // Parsing as an integer first keeps large values exact: "9007199254740993" would lose its last
    // digit through a double. "3.9" fails here and gives 3 through the double.
    if (const auto integer = Parse<int64_t>(trimmed)) return AsInteger<T>(Value(*integer));
    if (const auto real = Parse<double>(trimmed)) return AsInteger<T>(Value(*real));
    return std::nullopt;
  }
  if (const auto* integer = std::get_if<int64_t>(&value)) {
    if (*integer < std::numeric_limits<T>::min() || *integer > std::numeric_limits<T>::max()) return std::nullopt;
    return static_cast<T>(*integer);
  }
  // The range is [-2^n, 2^n) exactly in doubles; NaN fails both comparisons.
  const double real = std::trunc(std::get<double>(value));
  // For int32, low is -2147483648.0, so truncated values from -2147483648 to 2147483647 pass and
  // 2147483648.0 does not. -low is exact for int64 too, so the cast never sees 2^63.
  const double low = static_cast<double>(std::numeric_limits<T>::min());
  if (!(real >= low && real < -low)) return std::nullopt;
  return static_cast<T>(real);
}

std::optional<double> AsDouble(const Value& value) {
  if (const auto* text = std::get_if<std::string_view>(&value)) return Parse<double>(Trimmed(*text));
  if (const auto* integer = std::get_if<int64_t>(&value)) return static_cast<double>(*integer);
  return std::get<double>(value);
}

std::optional<float> AsFloat(const Value& value) {
  const std::optional<double> real = AsDouble(value);
  // Only finite values beyond the float range are refused; infinities and NaN pass and stay
  // themselves after the cast.
  if (!real || (std::isfinite(*real) && std::fabs(*real) > std::numeric_limits<float>::max())) {
    return std::nullopt;
  }
  return static_cast<float>(*real);
}

// The decimal text of a number; floating point in its shortest exact form,
// with ".0" when that would read as an integer.
std::string_view Text(const Value& value, char from, char (&buffer)[64]) {
  char* end = buffer;
  if (const auto* integer = std::get_if<int64_t>(&value)) {
    end = std::to_chars(buffer, buffer + sizeof buffer, *integer).ptr;
  } else {
    // 'F' values print as floats, so a stored 0.1f reads "0.1" and not the longer exact form of
    // that float as a double.
    const double real = std::get<double>(value);
    end = from == 'F' ? std::to_chars(buffer, buffer + sizeof buffer, static_cast<float>(real)).ptr
                      : std::to_chars(buffer, buffer + sizeof buffer, real).ptr;
    // 3.0 prints "3" and becomes "3.0". "1e+20" has an exponent, and infinities or NaN print
    // without either mark, so these stay as printed.
    if (std::isfinite(real) && std::string_view(buffer, end - buffer).find_first_of(".e") == std::string_view::npos) {
      *end++ = '.';
      *end++ = '0';
    }
  }
  return std::string_view(buffer, end - buffer);
}

template <typename T>
bool Store(const std::optional<T>& number, Bytes& out) {
  if (!number) return false;
  std::memcpy(out.SetSize(sizeof(T)), &*number, sizeof(T));
  return true;
}

// Texts carry their terminating zero byte; byte strings do not.
bool StoreText(std::string_view text, bool terminated, Bytes& out) {
  uint8_t* bytes = out.SetSize(static_cast<int32_t>(text.size() + (terminated ? 1 : 0)));
  std::memcpy(bytes, text.data(), text.size());
  if (terminated) bytes[text.size()] = 0;
  return true;
}

// A whole number in T's range, for a write into an integer column.
template <typename T>
WriteResult StoreWhole(const Value& value, Bytes& out) {
  if (const auto* text = std::get_if<std::string_view>(&value)) {
    const std::string_view trimmed = Trimmed(*text);
    int64_t integer = 0;
    // An out-of-range text is still consumed whole, so "99999999999999999999" reaches
    // kIntegerTooLarge. "3.5" stops at '.' and is not convertible, so a text with a fraction never
    // becomes an integer here.
    const auto [end, error] = std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), integer);
    if (end != trimmed.data() + trimmed.size()) return WriteResult::kNotConvertible;
    if (error == std::errc::result_out_of_range) return WriteResult::kIntegerTooLarge;
    if (error != std::errc()) return WriteResult::kNotConvertible;
    return StoreWhole<T>(Value(integer), out);
  }
  if (const auto* integer = std::get_if<int64_t>(&value)) {
    if (*integer < std::numeric_limits<T>::min() || *integer > std::numeric_limits<T>::max()) {
      return WriteResult::kIntegerTooLarge;
    }
    Store(std::optional<T>(static_cast<T>(*integer)), out);
    return WriteResult::kStored;
  }
  const double real = std::get<double>(value);
  // Nothing is truncated here, unlike in ConvertItem: 2.5 is refused as not convertible, as are
  // infinity and NaN, while 2.0 stores as 2.
  if (!std::isfinite(real) || real != std::trunc(real)) return WriteResult::kNotConvertible;
  // The range is [-2^n, 2^n) exactly in doubles.
  const double low = static_cast<double>(std::numeric_limits<T>::min());
  if (!(real >= low && real < -low)) return WriteResult::kIntegerTooLarge;
  Store(std::optional<T>(static_cast<T>(real)), out);
  return WriteResult::kStored;
}

// A number for a write into a column of type F or D; a text beyond a double's range is refused.
WriteResult StoreReal(const Value& value, char to, Bytes& out) {
  double real = 0;
  if (const auto* text = std::get_if<std::string_view>(&value)) {
    const std::string_view trimmed = Trimmed(*text);
    const auto [end, error] = std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), real);
    if (end != trimmed.data() + trimmed.size()) return WriteResult::kNotConvertible;
    if (error == std::errc::result_out_of_range) return WriteResult::kFloatTooLarge;
    if (error != std::errc()) return WriteResult::kNotConvertible;
  } else {
    // A value that is not text always gives a double, so AsDouble is never empty here; an int64
    // above 2^53 may round.
    real = *AsDouble(value);
  }
  if (to == 'D') {
    Store(std::optional<double>(real), out);
    return WriteResult::kStored;
  }
  if (std::isfinite(real) && std::fabs(real) > std::numeric_limits<float>::max()) return WriteResult::kFloatTooLarge;
  Store(std::optional<float>(static_cast<float>(real)), out);
  return WriteResult::kStored;
}

}  // namespace

bool NeedsConversion(char from, char to) {
  // A letter outside this list on either side gives false, however the stored types differ.
  constexpr std::string_view kTypes = "ILFDSBMV";
  return StoredType(from) != StoredType(to) && kTypes.find(from) != std::string_view::npos &&
         kTypes.find(to) != std::string_view::npos;
}

WriteResult ConvertForWrite(const Bytes& value, char from, char to, Bytes& out) {
  from = StoredType(from);
  to = StoredType(to);
  if (from == to) {
    out = value;
    return WriteResult::kStored;
  }
  const std::optional<Value> read = Read(value, from);
  // Subviews and unknown letters have no values that convert.
  if (!read || std::string_view("ILFDSB").find(to) == std::string_view::npos) {
    return WriteResult::kNotConvertible;
  }
  const auto* text = std::get_if<std::string_view>(&*read);
  // An empty text, or an S item whose first byte is zero, becomes the empty item (the column's
  // default) for every target, before any parse could refuse it.
  if (text != nullptr && text->empty()) {
    out = Bytes();
    return WriteResult::kStored;
  }
  switch (to) {
    case 'I': return StoreWhole<int32_t>(*read, out);
    case 'L': return StoreWhole<int64_t>(*read, out);
    case 'F':
    case 'D': return StoreReal(*read, to, out);
    case 'S':
      // A byte string holding a zero byte is refused for S, since the text would end there and
      // lose bytes. An S source never holds one, because Read already cut it.
      if (text != nullptr && text->find('\0') != std::string_view::npos) return WriteResult::kNotConvertible;
      [[fallthrough]];
    case 'B': {
      char buffer[64];
      StoreText(text != nullptr ? *text : Text(*read, from, buffer), to == 'S', out);
      return WriteResult::kStored;
    }
    default: return WriteResult::kNotConvertible;
  }
}

// Unlike ConvertForWrite, the letters are used as given, without StoredType, and values are
// adapted instead of refused: floating point truncates, "3.9" gives 3, and a byte string is cut at
// its first zero byte for S.
bool ConvertItem(const Bytes& value, char from, char to, Bytes& out) {
  const std::optional<Value> read = Read(value, from);
  if (!read) return false;
  switch (to) {
    case 'I': return Store(AsInteger<int32_t>(*read), out);
    case 'L': return Store(AsInteger<int64_t>(*read), out);
    case 'F': return Store(AsFloat(*read), out);
    case 'D': return Store(AsDouble(*read), out);
    case 'S':
    case 'B': {
      char buffer[64];
      const auto* text = std::get_if<std::string_view>(&*read);
      std::string_view bytes = text != nullptr ? *text : Text(*read, from, buffer);
      // A text ends at its first zero byte.
      if (to == 'S') bytes = bytes.substr(0, bytes.find('\0'));
      return StoreText(bytes, to == 'S', out);
    }
    default: return false;
  }
}

}  // namespace lodex
