// kalvora_hash_password: writes the argon2id hash of a password in the form
// that the personnel user table PAusers keeps (libsodium's "$argon2id$..."
// string, with the same cost settings as the report service's own hashing).
//
//   kalvora_hash_password < password.txt
//
// The password is read from standard input (its first line, without the line
// end), never from the command line, where other users of the machine could
// see it. The hash is written to standard output followed by a line end. Every
// run draws a new salt, so the same password gives a different hash each time;
// each of them verifies.
#include <sodium.h>

#include <iostream>
#include <string>

int main() {
  if (sodium_init() < 0) {
    std::cerr << "kalvora_hash_password: libsodium could not be initialised\n";
    return 1;
  }
  std::string password;
  if (!std::getline(std::cin, password)) {
    std::cerr << "kalvora_hash_password: no password on standard input\n";
    return 2;
  }
  if (!password.empty() && password.back() == '\r') password.pop_back();
  if (password.empty()) {
    std::cerr << "kalvora_hash_password: the password is empty\n";
    return 2;
  }
  char hash[crypto_pwhash_STRBYTES];
  const int failed = crypto_pwhash_str(hash, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                                       crypto_pwhash_MEMLIMIT_INTERACTIVE);
  sodium_memzero(password.data(), password.size());
  if (failed != 0) {
    std::cerr << "kalvora_hash_password: out of memory\n";
    return 1;
  }
  std::cout << hash << '\n';
  return std::cout ? 0 : 1;
}
