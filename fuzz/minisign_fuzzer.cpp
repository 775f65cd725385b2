// libFuzzer target: minisign public-key and signature texts. The first byte chooses how the
// rest is read: as the base64 text a configuration or manifest carries, or as the inner text
// (encoded here, so that the fuzzer reaches the line and field parsing). Whatever parses is
// used: a key and a signature parsed from the two halves of the input verify a short
// message, which must fail or succeed without fault.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <sodium.h>

#include "runtime/updater/minisign.hpp"

namespace ms = qel::runtime::updater::minisign;

namespace {

std::string base64(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating zero
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  const bool encode = (data[0] & 1U) != 0;
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const auto as_given = [&](std::string_view text) {
    return encode ? base64(text) : std::string(text);
  };
  // Key text, a NUL byte, signature text; a missing NUL lets both parsers read everything.
  const std::size_t nul = rest.find('\0');
  const std::string key_text = as_given(rest.substr(0, nul));
  const std::string signature_text =
      as_given(nul == std::string_view::npos ? rest : rest.substr(nul + 1));

  const auto key = ms::parse_public_key(key_text);
  const auto signature = ms::parse_signature(signature_text);
  if (key && signature) {
    static const std::vector<std::uint8_t> message = {'q', 'e', 'l'};
    (void)ms::verify(*key, *signature, std::span(message));
    (void)ms::key_id_hex(key->key_id);
  }
  return 0;
}
