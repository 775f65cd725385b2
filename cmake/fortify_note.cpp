// Built into each hardened executable. A program whose fortifiable calls the compiler could all
// prove safe imports no __*_chk function, so the import table alone cannot show that it was
// built fortified; this note, compiled with the same flags as the rest, records the level.
#if !defined(_FORTIFY_SOURCE) || _FORTIFY_SOURCE < 2
#error "hardened builds compile with _FORTIFY_SOURCE=2 or higher"
#endif

#define QEL_FORTIFY_TEXT2(level) #level
#define QEL_FORTIFY_TEXT(level) QEL_FORTIFY_TEXT2(level)

// NOLINTNEXTLINE(cppcoreguidelines-avoid-c-arrays,modernize-avoid-c-arrays)
[[gnu::used]] extern const char qel_fortify_note[] =
    "qel-hardening _FORTIFY_SOURCE=" QEL_FORTIFY_TEXT(_FORTIFY_SOURCE);
