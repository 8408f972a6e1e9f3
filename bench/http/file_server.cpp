// A minimal static file server on the HTTP and service layers, for the benchmark
// against nginx:  http_file_server <web root> <port> [bind address [certificate key]]
// Serves files inside the web root (a folder redirects to its index.htm), answers 404
// for anything else, and stops on SIGTERM or SIGINT. With a certificate and key (PEM
// files) it speaks TLS.
#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "platform/http/pathresolve.h"
#include "platform/http/server.h"
#include "platform/service/service.h"

namespace fs = std::filesystem;
using namespace kalvora;

int main(int argc, char** argv) {
  service::BlockControlSignals();
  if (argc < 3) {
    std::cerr << "usage: http_file_server <web root> <port> [bind address [certificate key]]\n";
    return 2;
  }
  const fs::path root = argv[1];
  http::THttpServerOptions options;
  options.Port = static_cast<std::uint16_t>(std::atoi(argv[2]));
  if (argc > 3) options.BindAddress = argv[3];
  if (argc > 5) options.Tls = {argv[4], argv[5]};
  options.DrainLimit = std::chrono::milliseconds(2000);

  const http::TWebRoot webRoot(root);
  if (!webRoot.Valid()) {
    std::cerr << "not a folder: " << root << "\n";
    return 2;
  }
  http::THttpServer server(options, [&webRoot](const http::THttpRequest& request, http::THttpResponse& response) {
    const auto path = request.HasNulInDocument() ? std::nullopt : webRoot.Resolve(request.Document());
    if (path) {
      try {
        response.SetContentFile(*path);  // opens it; a folder or a missing file raises
        return;
      } catch (const http::EHttpFileError&) {}
      std::error_code ec;
      if (fs::is_directory(*path, ec)) {
        response.Redirect(request.Document() + (request.Document().ends_with("/") ? "" : "/") + "index.htm");
        return;
      }
    }
    response.SetStatus(404, "Dokumentet hittades ej, kontrollera den angivna adressen.");
    response.SetContentText("<html><body><h4>HTTP 404</h4></body></html>");
  });

  service::TServiceApplication app({"http_file_server", "Kalvora file server"},
                                   {.Start =
                                        [&] {
                                          try {
                                            server.Start();
                                          } catch (const std::exception& e) {
                                            std::cerr << e.what() << "\n";
                                            return false;
                                          }
                                          std::cout << "listening on port " << server.Port() << std::endl;
                                          return true;
                                        },
                                    .Stop = [&] { server.Stop(); },
                                    .Continue = [&] { server.Start(); }});
  return app.RunForeground();
}
