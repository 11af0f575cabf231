#include <iostream>
#include <string>

// Until the panel exists, the program reads the host's lines and ends with its input.
int main() {
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}
