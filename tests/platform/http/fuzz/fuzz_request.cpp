// Fuzz target: the request path from raw bytes. Beast's parser with the server's limits,
// fed in two pieces as the network may split them; the checks and the request built from
// a complete message; the web root's resolution of its document (which must never lead
// outside); and the cookie, Basic and percent decoders on the raw bytes as well.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "platform/http/pathresolve.h"
#include "platform/http/request.h"
#include "platform/http/requestreader.h"
#include "platform/http/server.h"
#include "tests/support/tempfolder.h"

using namespace kalvora;
using namespace kalvora::http;

namespace {

// A web root with a file, a folder, a link inside and a link leading out, made once and
// removed when the process ends.
const TWebRoot& WebRoot() {
  static const testsupport::TTempFolder folder("kalvora-fuzz-request");
  static const TWebRoot root([] {
    namespace fs = std::filesystem;
    const fs::path& base = folder.Path();
    fs::create_directories(base / "root/saldo");
    fs::create_directories(base / "outside");
    std::ofstream(base / "root/index.htm") << "start";
    std::ofstream(base / "outside/secret") << "secret";
    std::error_code ec;
    fs::create_directory_symlink(base / "outside", base / "root/out", ec);
    fs::create_directory_symlink(base / "root/saldo", base / "root/in", ec);
    return base / "root";
  }());
  return root;
}

void Decoders(std::string_view bytes) {
  (void)PercentDecodeBytes(bytes);
  text::TNameValueList cookies;
  ParseCookieHeader(bytes, cookies);
  (void)ParseBasicAuthorization(bytes);
  (void)Base64Decode(bytes);
}

void UseRequest(TRequestMessage& message) {
  (void)RefusalStatus(message);
  try {
    const THttpRequest request = BuildRequest(message, "127.0.0.1", 4711);
    (void)request.Params().Value("ftg");
    (void)request.Cookies().Value("ftg");
    (void)request.UserName();
    if (!request.HasNulInDocument()) {
      const auto resolved = WebRoot().Resolve(request.Document());
      if (resolved && !IsInsideRoot(WebRoot().Root(), *resolved)) std::abort();
    }
  } catch (const std::invalid_argument&) {
    // a target that is no path: answered 400
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  Decoders(bytes);
  if (size == 0) return 0;
  // The first byte says where the network splits the rest.
  const std::string_view input = bytes.substr(1);
  const std::size_t split = input.empty() ? 0 : data[0] % (input.size() + 1);

  static const THttpServerOptions options;
  TRequestParser parser;
  LimitParser(parser, options.MaxHeaderBytes, 64 * 1024);  // the body limit kept small for speed
  boost::beast::flat_buffer buffer(options.MaxHeaderBytes + 64 * 1024);
  boost::system::error_code ec;
  bool complete = false;
  for (const std::string_view piece : {input.substr(0, split), input.substr(split)}) {
    if (piece.empty()) continue;
    if (piece.size() > buffer.max_size() - buffer.size()) return 0;  // the server answers 431
    const auto space = buffer.prepare(piece.size());
    std::memcpy(space.data(), piece.data(), piece.size());
    buffer.commit(piece.size());
    complete = FeedParser(parser, buffer, ec);
    if (complete || ec) break;
  }
  if (complete) UseRequest(parser.get());
  return 0;
}
