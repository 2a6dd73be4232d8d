#pragma once
// A self-signed certificate made at test time for the overlay host and the
// loopback address, so that the test clients verify the server for real.
#include <string>

namespace overlay_server::testing {

struct TestCertificate {
  std::string cert_pem;
  std::string key_pem;
};

// Throws on an OpenSSL failure (a test set-up error).
TestCertificate make_test_certificate(const std::string& host);

}  // namespace overlay_server::testing
