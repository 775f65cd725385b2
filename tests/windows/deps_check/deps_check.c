/* Checks that the static Windows libraries from scripts/windows-deps.sh work, one line per
 * case ("ok <case>" or "FAILED <case>: <why>"); the exit status is the number of failures.
 *
 *   deps_check libraries <folder> <https url> <trusted PEM file> <sha256 pin of its key>
 *   deps_check idna <file>        ToASCII of each line, as the URL parser asks libidn2
 *   deps_check sqlite-options     SQLite's compile-time options, one a line
 *
 * The last two print the same on every platform when the libraries are built alike, so the
 * runner compares their output with the Linux build's. */
#include <brotli/decode.h>
#include <brotli/encode.h>
#include <curl/curl.h>
#include <idn2.h>
#include <sodium.h>
#include <sqlite3.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifdef _WIN32
#include <windows.h>
#endif

/* Wine's Schannel leaves the chain unchecked when the system's store decides (no CA blob):
 * there a connection to an untrusted server succeeds, which Windows refuses. */
static int under_wine(void) {
#ifdef _WIN32
  /* Wine's ntdll exports wine_get_version and the Windows ntdll does not. ntdll is always loaded,
     so GetModuleHandleA finds it without loading anything. */
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  return ntdll != NULL && GetProcAddress(ntdll, "wine_get_version") != NULL;
#else
  /* Off Windows there is no Wine and no Schannel. */
  return 0;
#endif
}

/* Count of failed cases. For the libraries command, main returns it as the exit status. */
static int failures = 0;

/* Output is flushed after each case, so lines already printed survive if a later check crashes. */
static void report(const char* name, int ok, const char* why) {
  if (ok) {
    printf("ok %s\n", name);
  } else {
    printf("FAILED %s: %s\n", name, why);
    ++failures;
  }
  fflush(stdout);
}

/* --- SQLite ----------------------------------------------------------------------------- */

static int deny_load_extension(void* unused, int action, const char* first, const char* second,
                               const char* database, const char* trigger) {
  (void)unused;
  (void)first;
  (void)database;
  (void)trigger;
  /* Authorizer callback. For SQLITE_FUNCTION, the fourth argument is the function's name. Only
     load_extension is denied; every other action is allowed. */
  return action == SQLITE_FUNCTION && second != NULL && strcmp(second, "load_extension") == 0
             ? SQLITE_DENY
             : SQLITE_OK;
}

/* Succeeds only when the statement prepares and yields a first row. That row's first column is
   copied into out, cut to size, with NULL read as "". sqlite3_finalize accepts the NULL left by a
   failed prepare. */
static int scalar_text(sqlite3* db, const char* sql, char* out, size_t size) {
  sqlite3_stmt* statement = NULL;
  int ok = sqlite3_prepare_v2(db, sql, -1, &statement, NULL) == SQLITE_OK &&
           sqlite3_step(statement) == SQLITE_ROW;
  if (ok) {
    const unsigned char* text = sqlite3_column_text(statement, 0);
    snprintf(out, size, "%s", text != NULL ? (const char*)text : "");
  }
  sqlite3_finalize(statement);
  return ok;
}

/* A database in a folder and file whose names are outside every ANSI code page: SQLite takes
 * UTF-8 names on Windows too. Written, closed, opened again and read back. */
static void check_sqlite(const char* folder) {
  char path[1024];
  /* The non-ASCII characters of the name are written as UTF-8 byte escapes, so the encoding of the
     source file does not matter. */
  snprintf(path, sizeof path, "%s\\r\xC3\xA4ksm\xC3\xB6rg\xC3\xA5s \xE2\x9C\x93 \xE6\x97\xA5.db",
           folder);
  sqlite3* db = NULL;
  /* FULLMUTEX opens the connection in serialized threading mode. */
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
  if (sqlite3_open_v2(path, &db, flags, NULL) != SQLITE_OK) {
    /* A failed open can still return a handle that carries the error message. sqlite3_close_v2
       accepts that handle, or NULL. */
    report("sqlite.file", 0, db != NULL ? sqlite3_errmsg(db) : "out of memory");
    sqlite3_close_v2(db);
    return;
  }
  /* Starts at -1 so that a call that never writes back fails the check. Given a non-NULL pointer,
     SQLite stores the setting as it was applied. */
  int defensive = -1;
  sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, &defensive);
  /* Needs WAL journalling to work, and json_object needs SQLite's JSON functions to be built in. */
  const int written = sqlite3_exec(db,
                                   "PRAGMA journal_mode=WAL;"
                                   "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT);"
                                   "INSERT INTO t(v) VALUES ('\xCF\x80'), (json_object('a', 2));",
                                   NULL, NULL, NULL) == SQLITE_OK;
  /* Closed before the read-back, so the reopened connection must find the rows in the file. */
  sqlite3_close_v2(db);
  db = NULL;
  report("sqlite.defensive", defensive == 1, "SQLITE_DBCONFIG_DEFENSIVE was not set");

  char text[256] = "";
  int read_back = 0;
  int denied = 0;
  /* Reopened without SQLITE_OPEN_CREATE, so a missing file cannot be created again as an empty
     database. */
  if (written && sqlite3_open_v2(path, &db, SQLITE_OPEN_READWRITE, NULL) == SQLITE_OK) {
    /* The rows are joined with '|' in insertion order, and the json_object value must have been
       stored as compact JSON text. */
    read_back =
        scalar_text(db, "SELECT group_concat(v, '|') FROM t ORDER BY id", text, sizeof text) &&
        strcmp(text, "\xCF\x80|{\"a\":2}") == 0;
    /* The authorizer runs when a statement is prepared, so the denial shows up as a failed prepare
       with "not authorized" in the message. */
    sqlite3_set_authorizer(db, deny_load_extension, NULL);
    sqlite3_stmt* statement = NULL;
    denied =
        sqlite3_prepare_v2(db, "SELECT load_extension('x')", -1, &statement, NULL) != SQLITE_OK &&
        strstr(sqlite3_errmsg(db), "not authorized") != NULL;
    sqlite3_finalize(statement);
  }
  sqlite3_close_v2(db);
  /* When the write succeeded, the text actually read back serves as the reason for a failure. */
  report("sqlite.file", written && read_back, written ? text : "the first write failed");
  report("sqlite.authorizer", denied, "the authorizer did not deny load_extension");
}

static int print_sqlite_options(void) {
  sqlite3* db = NULL;
  sqlite3_stmt* statement = NULL;
  if (sqlite3_open(":memory:", &db) != SQLITE_OK ||
      sqlite3_prepare_v2(db, "PRAGMA compile_options", -1, &statement, NULL) != SQLITE_OK) {
    return 1;
  }
  printf("VERSION=%s\n", sqlite3_libversion());
  while (sqlite3_step(statement) == SQLITE_ROW) {
    printf("%s\n", (const char*)sqlite3_column_text(statement, 0));
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return 0;
}

/* --- Brotli ----------------------------------------------------------------------------- */

static void check_brotli(void) {
  /* Static, so the 64 KiB buffer is not on the stack. */
  static char input[64 * 1024];
  for (size_t i = 0; i < sizeof input; ++i) {
    /* The 19-character pattern repeats, and each 4096-byte block adds its block number to every
       byte, so the 16 blocks differ. For example, byte 4096 is '<' plus 1. */
    input[i] = "<p>qel desktop</p>\n"[i % 19] + (char)(i / 4096);
  }
  /* The worst-case output size, so compression cannot run out of room. BrotliEncoderCompress then
     replaces packed_size with the real size. */
  size_t packed_size = BrotliEncoderMaxCompressedSize(sizeof input);
  uint8_t* packed = malloc(packed_size);
  uint8_t* unpacked = malloc(sizeof input);
  size_t unpacked_size = sizeof input;
  const int packed_ok =
      packed != NULL &&
      BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT,
                            sizeof input, (const uint8_t*)input, &packed_size, packed);
  /* The compressed data must be under a tenth of the input (6553 bytes for 65536) and must also
     decompress to the same bytes. */
  const int round_trip = packed_ok && unpacked != NULL && packed_size < sizeof input / 10 &&
                         BrotliDecoderDecompress(packed_size, packed, &unpacked_size, unpacked) ==
                             BROTLI_DECODER_RESULT_SUCCESS &&
                         unpacked_size == sizeof input &&
                         memcmp(unpacked, input, sizeof input) == 0;
  report("brotli.round-trip", round_trip, "compressed data did not decompress to the input");

  int corrupt_refused = 0;
  if (packed_ok && unpacked != NULL) {
    /* Flips four bits of the middle byte of the compressed stream. */
    packed[packed_size / 2] ^= 0x5A;
    /* Reset, because the decompression above replaced it with the output size. */
    unpacked_size = sizeof input;
    /* Either a decoder error or an output that differs from the input counts as refusing the
       damaged data. */
    corrupt_refused = BrotliDecoderDecompress(packed_size, packed, &unpacked_size, unpacked) !=
                          BROTLI_DECODER_RESULT_SUCCESS ||
                      memcmp(unpacked, input, sizeof input) != 0;
  }
  report("brotli.corrupt", corrupt_refused, "damaged data decompressed to the input");
  free(packed);
  free(unpacked);
}

/* --- libsodium -------------------------------------------------------------------------- */

static int from_hex(const char* hex, unsigned char* out, size_t size) {
  /* sodium_hex2bin writes the decoded byte count into length. Success also needs exactly size
     bytes, so hex that is too short or too long is refused. */
  size_t length = 0;
  return sodium_hex2bin(out, size, hex, strlen(hex), NULL, &length, NULL) == 0 && length == size;
}

/* RFC 8032, section 7.1, TEST 2: a one-byte message. */
static void check_sodium(void) {
  unsigned char public_key[crypto_sign_PUBLICKEYBYTES];
  unsigned char signature[crypto_sign_BYTES];
  unsigned char message[1] = {0x72};
  const int parsed = from_hex("3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c",
                              public_key, sizeof public_key) &&
                     from_hex(
                         "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
                         "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00",
                         signature, sizeof signature);
  /* sodium_init returns 0, or 1 when already initialized, and -1 on failure. */
  const int ready = sodium_init() >= 0;
  report("sodium.verify",
         parsed && ready &&
             crypto_sign_verify_detached(signature, message, sizeof message, public_key) == 0,
         "the RFC 8032 signature did not verify");
  /* With one bit of the message changed, the same signature must fail. */
  message[0] ^= 1;
  report("sodium.reject",
         parsed && ready &&
             crypto_sign_verify_detached(signature, message, sizeof message, public_key) != 0,
         "a signature verified for another message");
}

/* --- libcurl ---------------------------------------------------------------------------- */

struct Body {
  /* Only the length of the body is kept; the bytes themselves are discarded. */
  size_t size;
};

/* Returning the full size tells curl that every byte was taken; any other value would stop the
   transfer. */
static size_t count_body(char* data, size_t size, size_t count, void* user) {
  (void)data;
  ((struct Body*)user)->size += size * count;
  return size * count;
}

struct Get {
  const char* url;
  const char* trusted_pem; /* CURLOPT_CAINFO_BLOB, or NULL for the system's store */
  size_t trusted_pem_size;
  const char* pin;     /* CURLOPT_PINNEDPUBLICKEY, or NULL */
  const char* resolve; /* CURLOPT_RESOLVE entry, or NULL */
};

/* A GET with the settings of the updater's HTTP client. */
static CURLcode get(const struct Get* request, long* status, struct Body* body, char* error) {
  /* A fresh handle for each request, so no option carries over from one case to the next. */
  CURL* h = curl_easy_init();
  if (h == NULL) {
    return CURLE_FAILED_INIT;
  }
  struct curl_slist* resolve = NULL;
  /* A one-entry list in the "host:port:address" form. */
  if (request->resolve != NULL) {
    resolve = curl_slist_append(NULL, request->resolve);
  }
  /* Cleared first, since curl may leave the buffer untouched when nothing fails. */
  error[0] = '\0';
  body->size = 0;
  curl_easy_setopt(h, CURLOPT_URL, request->url);
  /* Both the first request and any redirect are limited to HTTPS. This is what makes the
     plain-http case end with CURLE_UNSUPPORTED_PROTOCOL. */
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  /* The value 2 makes curl check that the certificate matches the host name. */
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  /* TLS 1.2 is the lowest version allowed. */
  curl_easy_setopt(h, CURLOPT_SSLVERSION, (long)CURL_SSLVERSION_TLSv1_2);
  if (request->trusted_pem != NULL) {
    /* CURL_BLOB_COPY makes curl copy the PEM, so the blob on the stack may go out of scope after
       the call. */
    struct curl_blob blob = {(void*)request->trusted_pem, request->trusted_pem_size,
                             CURL_BLOB_COPY};
    curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob);
  }
  if (request->pin != NULL) {
    curl_easy_setopt(h, CURLOPT_PINNEDPUBLICKEY, request->pin);
  }
  /* A NULL list sets no overrides. */
  curl_easy_setopt(h, CURLOPT_RESOLVE, resolve);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  /* NOSIGNAL keeps curl from using signals for its timeouts. */
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  /* 20 seconds to connect and 60 seconds for the whole transfer. */
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 20L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT, 60L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, count_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, body);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  const CURLcode code = curl_easy_perform(h);
  *status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, status);
  curl_easy_cleanup(h);
  /* The list is freed only after the handle that refers to it has been cleaned up. */
  curl_slist_free_all(resolve);
  return code;
}

/* Reads the whole file into a malloc'd buffer that the caller frees. Returns NULL when the file
   cannot be opened, is empty, or cannot be read in full. *size is set whenever the file opened and
   its end was found. */
static char* read_file(const char* path, size_t* size) {
  FILE* file = fopen(path, "rb");
  char* data = NULL;
  if (file != NULL && fseek(file, 0, SEEK_END) == 0) {
    const long length = ftell(file);
    /* No buffer is allocated for an empty file, so data stays NULL in that case. */
    if (length > 0 && fseek(file, 0, SEEK_SET) == 0 && (data = malloc((size_t)length)) != NULL &&
        fread(data, 1, (size_t)length, file) != (size_t)length) {
      free(data);
      data = NULL;
    }
    *size = length > 0 ? (size_t)length : 0;
  }
  if (file != NULL) {
    fclose(file);
  }
  return data;
}

/* Expects `expected` from a request; prints the code and curl's text otherwise. */
static void expect_get(const char* name, const struct Get* request, CURLcode expected) {
  long status = 0;
  struct Body body = {0};
  char error[CURL_ERROR_SIZE];
  const CURLcode code = get(request, &status, &body, error);
  char why[CURL_ERROR_SIZE + 128];
  snprintf(why, sizeof why, "curl code %d (expected %d), status %ld: %s", (int)code, (int)expected,
           status, error[0] != '\0' ? error : curl_easy_strerror(code));
  /* A CURLE_OK run passes only with HTTP status 200 and a non-empty body. An expected error code
     passes whatever the status is. */
  report(name, code == expected && (code != CURLE_OK || (status == 200 && body.size > 0)), why);
}

static void check_curl(const char* url, const char* pem_path, const char* pin) {
  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    report("curl.init", 0, "curl_global_init failed");
    return;
  }
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  char backend[200];
  snprintf(backend, sizeof backend, "TLS backend %s", info->ssl_version);
  /* The TLS backend must be Schannel. */
  report("curl.schannel", info->ssl_version != NULL && strstr(info->ssl_version, "Schannel"),
         backend);
  int other_protocols = 0;
  for (const char* const* p = info->protocols; *p != NULL; ++p) {
    /* Counts the built-in protocols other than http and https. */
    other_protocols += strcmp(*p, "http") != 0 && strcmp(*p, "https") != 0;
  }
  report("curl.protocols", other_protocols == 0, "protocols besides HTTP and HTTPS are built in");

  size_t pem_size = 0;
  char* pem = read_file(pem_path, &pem_size);
  if (pem == NULL) {
    report("curl.trust", 0, "the certificate file could not be read");
    curl_global_cleanup();
    return;
  }
  char other_host_url[512];
  char resolve[128];
  const char* port = strrchr(url, ':');
  snprintf(other_host_url, sizeof other_host_url, "https://qel-other-name.test%s", port);
  snprintf(resolve, sizeof resolve, "qel-other-name.test%.*s:127.0.0.1", (int)strcspn(port, "/"),
           port);
  char http_url[512];
  snprintf(http_url, sizeof http_url, "http%s", url + 5);
  char wrong_pin[128];
  snprintf(wrong_pin, sizeof wrong_pin, "sha256//%s",
           "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=");

  /* Every request except system_store trusts only the given PEM. */
  const struct Get trusted = {url, pem, pem_size, NULL, NULL};
  const struct Get pinned = {url, pem, pem_size, pin, NULL};
  const struct Get mispinned = {url, pem, pem_size, wrong_pin, NULL};
  /* Without the PEM, only the system's store decides, and on Windows it must reject the test
     server's certificate. */
  const struct Get system_store = {url, NULL, 0, NULL, NULL};
  const struct Get other_name = {other_host_url, pem, pem_size, NULL, resolve};
  const struct Get plain_http = {http_url, pem, pem_size, NULL, NULL};
  expect_get("curl.trusted-certificate", &trusted, CURLE_OK);
  expect_get("curl.pinned-key", &pinned, CURLE_OK);
  expect_get("curl.other-pin", &mispinned, CURLE_SSL_PINNEDPUBKEYNOTMATCH);
  /* Under Wine the system-store result is printed as a note and not counted, because Wine accepts
     the untrusted server. */
  if (under_wine()) {
    long status = 0;
    struct Body body = {0};
    char error[CURL_ERROR_SIZE];
    const CURLcode code = get(&system_store, &status, &body, error);
    printf("note curl.system-store-only: under Wine curl code %d (Windows refuses: %d)\n",
           (int)code, (int)CURLE_PEER_FAILED_VERIFICATION);
  } else {
    expect_get("curl.system-store-only", &system_store, CURLE_PEER_FAILED_VERIFICATION);
  }
  /* The resolved name reaches the same server, but the expected result is a failed verification. */
  expect_get("curl.other-host-name", &other_name, CURLE_PEER_FAILED_VERIFICATION);
  expect_get("curl.plain-http", &plain_http, CURLE_UNSUPPORTED_PROTOCOL);
  free(pem);
  curl_global_cleanup();
}

/* --- libidn2 ---------------------------------------------------------------------------- */

static void check_idn2(void) {
  char* out = NULL;
  /* The literal is split in two so that "cher" is not read as part of the preceding hex escape,
     since 'c' is a hex digit. The flags are the same ones print_idna uses. */
  const int rc = idn2_to_ascii_8z(
      "b\xC3\xBC"
      "cher.example",
      &out, IDN2_NONTRANSITIONAL | IDN2_NO_ALABEL_ROUNDTRIP);
  /* On failure the reason is the unexpected output, or libidn2's message for the code. */
  report("idn2.to-ascii", rc == IDN2_OK && out != NULL && strcmp(out, "xn--bcher-kva.example") == 0,
         out != NULL ? out : idn2_strerror(rc));
  idn2_free(out);
}

/* Each line's ToASCII result, or the libidn2 error name. */
static int print_idna(const char* path) {
  FILE* file = fopen(path, "rb");
  if (file == NULL) {
    return 1;
  }
  char line[4096];
  while (fgets(line, sizeof line, file) != NULL) {
    /* Cuts the line at its first CR or LF, so files with Windows line endings give the same
       output. */
    line[strcspn(line, "\r\n")] = '\0';
    char* out = NULL;
    const int rc = idn2_to_ascii_8z(line, &out, IDN2_NONTRANSITIONAL | IDN2_NO_ALABEL_ROUNDTRIP);
    /* Prints the error's constant name rather than its message text. */
    printf("%s\n", rc == IDN2_OK ? out : idn2_strerror_name(rc));
    idn2_free(out);
  }
  fclose(file);
  return 0;
}

int main(int argc, char** argv) {
  /* argv[2] is the folder, and argv[3] to argv[5] are the URL, the PEM file and the pin. SQLite,
     Brotli, libsodium and libidn2 are checked before curl. */
  if (argc == 6 && strcmp(argv[1], "libraries") == 0) {
    check_sqlite(argv[2]);
    check_brotli();
    check_sodium();
    check_idn2();
    check_curl(argv[3], argv[4], argv[5]);
    /* The exit status is the number of failed cases. */
    return failures;
  }
  if (argc == 3 && strcmp(argv[1], "idna") == 0) {
    return print_idna(argv[2]);
  }
  if (argc == 2 && strcmp(argv[1], "sqlite-options") == 0) {
    return print_sqlite_options();
  }
  /* Exit status 2 marks a usage error. */
  fprintf(stderr, "usage: deps_check libraries FOLDER URL PEM PIN | idna FILE | sqlite-options\n");
  return 2;
}
