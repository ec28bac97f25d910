// The test fixtures that the Windows build judges under Wine avoid ECDSA signatures
// whose r or s is shorter than the curve's size, which Wine 8's crypt32 refuses although
// they are valid. The check that picks them must find such a signature.
#include <gtest/gtest.h>

#include "support/pki_craft_posix.h"
#include "support/temp_dir.h"

namespace tolvik::test {
namespace {

// A P-256 root and two certificates it signed: the first signature's r has 31 bytes.
constexpr char kRoot[] = R"(-----BEGIN CERTIFICATE-----
MIIBczCCARmgAwIBAgIUXwFgnjX+6iPMqq8nVrBubD476PowCgYIKoZIzj0EAwIw
DzENMAsGA1UEAwwEcm9vdDAeFw0yNjEyMTYxOTIzMDBaFw0yNzAxMTUxOTIzMDBa
MA8xDTALBgNVBAMMBHJvb3QwWTATBgcqhkjOPQIBBggqhkjOPQMBBwNCAAQUAnxi
xMiw8JLwGNqpcVTkTwSwHBai5jWLk9qQ/CvTlXkfcSGPSlYzsV3RNpWlr0Mw9w0U
BVnHzuB13qEdu+t9o1MwUTAdBgNVHQ4EFgQU1woPablr3S0UDCsKA+f/NaFHELQw
HwYDVR0jBBgwFoAU1woPablr3S0UDCsKA+f/NaFHELQwDwYDVR0TAQH/BAUwAwEB
/zAKBggqhkjOPQQDAgNIADBFAiByTR9+u907yjMGxa7euoxan9oCGsrzThNUHRFc
nbWMBQIhAPqz/3bXG27pm8Bx2Lne8RlB7kMFr8InGser8+DyXbc4
-----END CERTIFICATE-----
)";
constexpr char kShortR[] = R"(-----BEGIN CERTIFICATE-----
MIIBCjCBsgICAI8wCgYIKoZIzj0EAwIwDzENMAsGA1UEAwwEcm9vdDAeFw0yNjEy
MTYxOTIzMDRaFw0yNjEyMjYxOTIzMDRaMBQxEjAQBgNVBAMMCWxvY2FsaG9zdDBZ
MBMGByqGSM49AgEGCCqGSM49AwEHA0IABMLEaYF9wcBVeAJBSsJUTlKTSTVRJzUq
vXq8Bv4l+pzrUWnLFnp182H/IDOxw0O/cmF+3EeJB0EbV9P9pxyV/kMwCgYIKoZI
zj0EAwIDRwAwRAIfKJmu5gbzzBg9IVftHWDSsYAIKsxgYWsXhJnbFHsw9AIhANb9
W8myEb8ZMKiP0NSXMU+SUaBJMHStYAFblS1rYlxH
-----END CERTIFICATE-----
)";
constexpr char kFull[] = R"(-----BEGIN CERTIFICATE-----
MIIBCTCBsQIBATAKBggqhkjOPQQDAjAPMQ0wCwYDVQQDDARyb290MB4XDTI2MTIx
NjE5MjMwMFoXDTI2MTIyNjE5MjMwMFowFDESMBAGA1UEAwwJbG9jYWxob3N0MFkw
EwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEwsRpgX3BwFV4AkFKwlROUpNJNVEnNSq9
erwG/iX6nOtRacsWenXzYf8gM7HDQ79yYX7cR4kHQRtX0/2nHJX+QzAKBggqhkjO
PQQDAgNHADBEAiAaDix5RqwAkLHMFrdT96osw9QToAQbLZcmXJX8gCosEAIgc58w
Qm6NM8TMRQ8bnB7qtfjNb3PbNBZdD3+YTsnY30Y=
-----END CERTIFICATE-----
)";

TEST(FullLengthEcdsaSignature, FindsTheShortValues) {
  TempDir dir;
  WriteAll(dir.File("root.pem"), kRoot);
  WriteAll(dir.File("short.pem"), kShortR);
  WriteAll(dir.File("full.pem"), kFull);
  EXPECT_FALSE(FullLengthEcdsaSignature(dir.File("short.pem"), dir.File("root.pem")));
  EXPECT_TRUE(FullLengthEcdsaSignature(dir.File("full.pem"), dir.File("root.pem")));
  EXPECT_TRUE(FullLengthEcdsaSignature(dir.File("root.pem"), dir.File("root.pem")));
}

}  // namespace
}  // namespace tolvik::test
