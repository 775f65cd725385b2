# Writes a copy of a page with the hosted origin of this build filled in, so that the page
# and the shell never disagree on it. Usage: cmake -DIN=… -DOUT=… -DORIGIN=… -P stamp_origin.cmake
file(READ "${IN}" content)
string(REPLACE "%QEL_HOSTED_ORIGIN%" "${ORIGIN}" content "${content}")
file(WRITE "${OUT}.tmp" "${content}")
file(RENAME "${OUT}.tmp" "${OUT}")
