/*
 * Gives the updater tests file reading and writing, text-to-byte conversion, base64 in libsodium's
 * original variant, and line splitting. read_text underlies read_bytes and fixture, and retrusted
 * decodes a signature with unbase64 and re-encodes it with base64. Failures throw
 * std::runtime_error naming the path or the reason.
 */
#include "tests/updater/support.hpp"

#include <fstream>
#include <iterator>
#include <stdexcept>

#include <sodium.h>

namespace qel::runtime::updater::testing {

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw std::runtime_error("cannot read " + path.string());
  }
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path) {
  return to_bytes(read_text(path));
}

void write_text(const std::filesystem::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  // Checked after writing, so a failure to open and a failure to write both throw.
  if (!out) {
    throw std::runtime_error("cannot write " + path.string());
  }
}

std::vector<std::uint8_t> to_bytes(std::string_view text) {
  return {text.begin(), text.end()};
}

std::string base64(std::string_view text) {
  // The encoded length counts the terminating NUL: 3 bytes give 4 characters plus 1, a 5-byte
  // buffer that is then cut to 4.
  std::string out(sodium_base64_encoded_len(text.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(text.data()),
                    text.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

std::string unbase64(std::string_view text) {
  // Decoded text is never longer than its base64, so the input size bounds the buffer; length
  // gives the real count, at most 6 bytes for 8 characters.
  std::string out(text.size(), '\0');
  std::size_t length = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    throw std::runtime_error("not base64");
  }
  out.resize(length);
  return out;
}

std::string retrusted(std::string_view signature_base64, std::string_view trusted_comment) {
  std::string text = unbase64(signature_base64);
  const std::string prefix = "\ntrusted comment: ";
  const std::size_t start = text.find(prefix);
  const std::size_t end = text.find('\n', start + 1);
  if (start == std::string::npos || end == std::string::npos) {
    throw std::runtime_error("not a minisign signature text");
  }
  // Replaces from the newline before the prefix up to the line's closing newline, which stays, so
  // only that comment line changes.
  text.replace(start, end - start, prefix + std::string(trusted_comment));
  return base64(text);
}

std::string fixture(std::string_view name) {
  return read_text(std::filesystem::path(QEL_UPDATER_FIXTURES) / name);
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t lf = text.find('\n', start);
    lines.push_back(text.substr(start, lf - start));
    start = lf == std::string::npos ? text.size() : lf + 1;
  }
  return lines;
}

}  // namespace qel::runtime::updater::testing
