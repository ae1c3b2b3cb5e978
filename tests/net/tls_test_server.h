// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// An https server for the download tests: a certificate made afresh for
// 127.0.0.1 (signed by itself, so trusted by nothing but a file that holds
// it), one thread that answers every connection with one complete answer and
// records the request it read.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/loopback_listener.h"

namespace aldrabm::test {

class TTestHttpsServer {
 public:
  // `certFile`: where the server's certificate is written as PEM, for a test
  // that trusts it.
  TTestHttpsServer(std::string body, const std::string& certFile) : body_(std::move(body)) {
    // The TLS library writes to the socket with write(), which has no
    // MSG_NOSIGNAL: a client that refuses the certificate and hangs up would
    // otherwise end the whole test process with SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    key_ = EVP_RSA_gen(2048);
    cert_ = X509_new();
    if (!key_ || !cert_) throw std::runtime_error("key");
    X509_set_version(cert_, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert_), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert_), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert_), 3600);
    X509_set_pubkey(cert_, key_);
    X509_NAME* name = X509_get_subject_name(cert_);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1,
                               0);
    X509_set_issuer_name(cert_, name);
    X509V3_CTX v3;
    X509V3_set_ctx_nodb(&v3);
    X509V3_set_ctx(&v3, cert_, cert_, nullptr, nullptr, 0);
    for (auto [nid, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1"},
                              std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
      X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
      if (!ext) throw std::runtime_error("extension");
      X509_add_ext(cert_, ext, -1);
      X509_EXTENSION_free(ext);
    }
    if (X509_sign(cert_, key_, EVP_sha256()) == 0) throw std::runtime_error("sign");
    if (FILE* f = std::fopen(certFile.c_str(), "w")) {
      PEM_write_X509(f, cert_);
      std::fclose(f);
    }
    ctx_ = SSL_CTX_new(TLS_server_method());
    if (!ctx_ || SSL_CTX_use_certificate(ctx_, cert_) != 1 || SSL_CTX_use_PrivateKey(ctx_, key_) != 1)
      throw std::runtime_error("ssl context");
    listener_.Start([this](int fd) { Serve(fd); });
  }

  ~TTestHttpsServer() {
    listener_.Stop();
    SSL_CTX_free(ctx_);
    X509_free(cert_);
    EVP_PKEY_free(key_);
  }
  TTestHttpsServer(const TTestHttpsServer&) = delete;
  TTestHttpsServer& operator=(const TTestHttpsServer&) = delete;

  std::string Url(const std::string& path = "/md5/bios.ini") const {
    return "https://127.0.0.1:" + std::to_string(listener_.Port()) + path;
  }
  // The requests read from connections whose handshake succeeded.
  std::vector<std::string> Requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }

 private:
  void Serve(int fd) {
    SSL* ssl = SSL_new(ctx_);
    SSL_set_fd(ssl, fd);
    // A client that refuses the certificate ends the handshake itself.
    if (SSL_accept(ssl) == 1) {
      std::string request;
      char buf[1024];
      while (request.find("\r\n\r\n") == std::string::npos) {
        const int n = SSL_read(ssl, buf, sizeof buf);
        if (n <= 0) break;
        request.append(buf, static_cast<size_t>(n));
      }
      {
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back(request);
      }
      const std::string answer =
          "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body_.size()) + "\r\n\r\n" + body_;
      SSL_write(ssl, answer.data(), static_cast<int>(answer.size()));
      SSL_shutdown(ssl);
    }
    SSL_free(ssl);
    ERR_clear_error();
  }

  std::string body_;
  EVP_PKEY* key_ = nullptr;
  X509* cert_ = nullptr;
  SSL_CTX* ctx_ = nullptr;
  std::mutex mutex_;
  std::vector<std::string> requests_;
  TLoopbackListener listener_;
};

}  // namespace aldrabm::test
