// Stand-in for the Brotli decoder's header in the Windows test programs: Debian has no build
// of Brotli for the target. The decoder it declares fails every call, so the programs serve no
// built-in asset.
#pragma once

#include <cstddef>
#include <cstdint>

enum BrotliDecoderResult { BROTLI_DECODER_RESULT_ERROR = 0, BROTLI_DECODER_RESULT_SUCCESS = 1 };

extern "C" BrotliDecoderResult BrotliDecoderDecompress(size_t encoded_size,
                                                       const uint8_t* encoded_buffer,
                                                       size_t* decoded_size,
                                                       uint8_t* decoded_buffer);
