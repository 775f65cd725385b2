// The floor: a C++ program that starts and ends, built with the same compiler and flags.
int main() {
  return 0;
}
