// The stand-in libraries' calls: each declines.
#include <brotli/decode.h>
#include <idn2.h>

extern "C" BrotliDecoderResult BrotliDecoderDecompress(size_t /*encoded_size*/,
                                                       const uint8_t* /*encoded_buffer*/,
                                                       size_t* /*decoded_size*/,
                                                       uint8_t* /*decoded_buffer*/) {
  return BROTLI_DECODER_RESULT_ERROR;
}

extern "C" int idn2_to_ascii_8z(const char* /*input*/, char** output, int /*flags*/) {
  *output = nullptr;
  return IDN2_DISALLOWED;
}

extern "C" void idn2_free(void* /*pointer*/) {}
