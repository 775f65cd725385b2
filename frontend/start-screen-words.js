// The start screen's words, by language.
window.START_SCREEN_WORDS = { en: {} };
