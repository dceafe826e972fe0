#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/uri_redaction.h"

namespace {

using gk::db::redact;
using gk::db::redact_uri;
using gk::db::uri_secrets;

TEST(UriRedaction, HidesEveryCredentialOfAUri) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"mongodb://user:secret@host/db", "mongodb://user:***@host/db"},
      {"mongodb://user:se:cret@host/", "mongodb://user:***@host/"},
      {"mongodb://user:se@cret@host/", "mongodb://user:***@host/"},
      {"mongodb://user:se/cret@host/", "mongodb://user:***@host/"},
      {"mongodb://u:p@h1:1,h2:2/?replicaSet=rs", "mongodb://u:***@h1:1,h2:2/?replicaSet=rs"},
      {"mongodb+srv://u:pw@cluster.example/", "mongodb+srv://u:***@cluster.example/"},
      {"user:secret@host", "user:***@host"},
      {"mongodb://user@host/", "mongodb://user@host/"},
      {"mongodb://host:27017/db", "mongodb://host:27017/db"},
      {"mongodb://user:@host/", "mongodb://user:@host/"},
      {"", ""},
      // Options that carry credentials, in any case, next to ones that do not.
      {"mongodb://h/?tls=true&tlsCertificateKeyFilePassword=S3cretPW&appname=x",
       "mongodb://h/?tls=true&tlsCertificateKeyFilePassword=***&appname=x"},
      {"mongodb://h/?TLSCERTIFICATEKEYFILEPASSWORD=S3cretPW", "mongodb://h/?TLSCERTIFICATEKEYFILEPASSWORD=***"},
      {"mongodb://h/?authMechanism=MONGODB-AWS&authMechanismProperties=AWS_SESSION_TOKEN:tok3n,SERVICE_NAME:svc",
       "mongodb://h/?authMechanism=MONGODB-AWS&authMechanismProperties=AWS_SESSION_TOKEN:***,SERVICE_NAME:***"},
      {"mongodb://h/?sslClientCertificateKeyPassword=pw1;mySecretOption=pw2",
       "mongodb://h/?sslClientCertificateKeyPassword=***;mySecretOption=***"},
      {"mongodb://u:pw@h/?tlsCertificateKeyFilePassword=kp&w=1",
       "mongodb://u:***@h/?tlsCertificateKeyFilePassword=***&w=1"},
      // A password holding '?' or '/' is still hidden whole.
      {"mongodb://u:p?w/x@h/?w=1", "mongodb://u:***@h/?w=1"},
  };
  for (const auto& [uri, shown] : cases) EXPECT_EQ(redact_uri(uri), shown) << uri;
}

TEST(UriRedaction, HidesEveryCopyOfASecretInAMessage) {
  const auto secrets = uri_secrets("mongodb://u:se%3Acret@h/?tlsCertificateKeyFilePassword=S3cretPW");
  // As written and as the driver decodes it.
  EXPECT_EQ(redact(R"(Password "se:cret" must not have unescaped chars)", secrets),
            R"(Password "***" must not have unescaped chars)");
  EXPECT_EQ(redact("se%3Acret S3cretPW S3cretPW", secrets), "*** *** ***");
  EXPECT_EQ(redact("Invalid host string", uri_secrets("mongodb://h/")), "Invalid host string");
}

}  // namespace
