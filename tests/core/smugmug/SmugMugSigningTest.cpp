#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "export/SmugMug.h"

namespace {

using ZunCore::SmugMug;
using ZunCore::SmugMugCredentials;

// The value of one parameter of an Authorization header, still percent-encoded.
std::string signingHeaderValue(const std::string& header, const std::string& name) {
  const std::string open = name + "=\"";
  const size_t at = header.find(open);
  if (at == std::string::npos) return "(absent)";
  const size_t from = at + open.size();
  return header.substr(from, header.find('"', from) - from);
}

SmugMugCredentials signingCredentials() {
  return {"clave", "secreto", "ficha", "otro secreto", "ana"};
}

constexpr int64_t kSigningTime = 1767225600;
constexpr const char* kSigningNonce = "0123456789ABCDEF0123456789ABCDEF";

// The classic worked example of OAuth 1.0a ("photos.example.net"), whose signature every
// implementation reproduces; our signer always adds oauth_version 1.0, as the example does.
TEST(SmugMugSigning, ReproducesThePublishedExample) {
  const SmugMugCredentials c{"dpf43f3p2l4k3l03", "kd94hf93k423kf44", "nnch734d00sl2jdk",
                             "pfkkdhi9sl3r4s00", ""};
  const std::string header = SmugMug::authHeader(c, "GET", "http://photos.example.net/photos",
                                                 {{"file", "vacation.jpg"}, {"size", "original"}},
                                                 1191242096, "kllo9940pd9333jh");
  // tR3+Ty81lMeYAr/Fid0kMTYa/WM=, percent-encoded in the header.
  EXPECT_EQ(signingHeaderValue(header, "oauth_signature"), "tR3%2BTy81lMeYAr%2FFid0kMTYa%2FWM%3D");
  EXPECT_EQ(header,
            "OAuth oauth_consumer_key=\"dpf43f3p2l4k3l03\", oauth_nonce=\"kllo9940pd9333jh\", "
            "oauth_signature=\"tR3%2BTy81lMeYAr%2FFid0kMTYa%2FWM%3D\", "
            "oauth_signature_method=\"HMAC-SHA1\", oauth_timestamp=\"1191242096\", "
            "oauth_token=\"nnch734d00sl2jdk\", oauth_version=\"1.0\"");
}

// The other widely published worked example, a POST whose body parameters hold blanks, "+"
// and "!": it checks the encoder on the characters a caption or a keyword may hold.
TEST(SmugMugSigning, ReproducesThePublishedPostExample) {
  const SmugMugCredentials c{"xvz1evFS4wEEPTGEFPHBog",
                             "kAcSOqF21Fu85e7zjz7ZN2U4ZRhfV3WpwPAoE3Z7kBw",
                             "370773112-GmHxMAgYyLbNEtIKZeRNFsMKPR9EyMZeS9weJAEb",
                             "LswwdoUaIvS8ltyTt5jkRh4J50vUPVVHtR2YPi5kE", ""};
  const std::string header =
      SmugMug::authHeader(c, "POST", "https://api.twitter.com/1.1/statuses/update.json",
                          {{"include_entities", "true"},
                           {"status", "Hello Ladies + Gentlemen, a signed OAuth request!"}},
                          1318622958, "kYjzVBB8Y0ZFabxSWbWovY3uYSQ2pTgmZeNu2VS4cg");
  // hCtSmYh+iHYCEqBWrE7C7hYmtUk=, percent-encoded in the header.
  EXPECT_EQ(signingHeaderValue(header, "oauth_signature"), "hCtSmYh%2BiHYCEqBWrE7C7hYmtUk%3D");
}

// A listing's parameters sort around the protocol's: "_accept", "count", the six oauth_ names,
// then "start". The expected value is HMAC-SHA1 under "secreto&otro%20secreto" of
// GET&https%3A%2F%2Fapi.smugmug.com%2Fapi%2Fv2%2Ffolder%2Fuser%2Fana%2F2026%21albums&
// _accept%3Dapplication%252Fjson%26count%3D100%26oauth_consumer_key%3Dclave%26oauth_nonce%3D…
// %26oauth_version%3D1.0%26start%3D101
TEST(SmugMugSigning, SignsTheQueryInByteOrderWithTheProtocolParameters) {
  const std::string url = "https://api.smugmug.com/api/v2/folder/user/ana/2026!albums";
  const SmugMug::Params listing{
      {"_accept", "application/json"}, {"count", "100"}, {"start", "101"}};
  const std::string header =
      SmugMug::authHeader(signingCredentials(), "GET", url, listing, kSigningTime, kSigningNonce);
  EXPECT_EQ(signingHeaderValue(header, "oauth_signature"), "Bfsll4JzbD1KicQMGkMy5U070qA%3D");
  // The request's own parameters stay out of the header.
  EXPECT_EQ(header.find("count"), std::string::npos);
  EXPECT_EQ(header.find("_accept"), std::string::npos);

  // The method is signed in upper case, and a caller's oauth_version gives way to "1.0".
  SmugMug::Params withVersion = listing;
  withVersion["oauth_version"] = "2.0";
  EXPECT_EQ(SmugMug::authHeader(signingCredentials(), "get", url, withVersion, kSigningTime,
                                kSigningNonce),
            header);
}

TEST(SmugMugSigning, AnEmptyConsumerSecretStillKeysWithTheAmpersand) {
  SmugMugCredentials c = signingCredentials();
  c.apiSecret.clear();
  // HMAC-SHA1 under "&otro%20secreto" of the upload's base string (no request parameters).
  const std::string header = SmugMug::authHeader(c, "POST", "https://upload.smugmug.com/", {},
                                                 kSigningTime, kSigningNonce);
  EXPECT_EQ(signingHeaderValue(header, "oauth_signature"), "hcWW0zebniBORdwl0rd4QhR1rq0%3D");
}

TEST(SmugMugSigning, EveryRequestGetsAFreshNonceAndTheInjectedClock) {
  SmugMug client(signingCredentials());
  const std::string first = client.authHeader("GET", "https://api.smugmug.com/x", {});
  const std::string second = client.authHeader("GET", "https://api.smugmug.com/x", {});
  const std::string nonce = signingHeaderValue(first, "oauth_nonce");
  EXPECT_EQ(nonce.size(), 32u);
  EXPECT_EQ(nonce.find_first_not_of("0123456789ABCDEF"), std::string::npos) << nonce;
  EXPECT_NE(signingHeaderValue(first, "oauth_nonce"), signingHeaderValue(second, "oauth_nonce"));
  EXPECT_NE(signingHeaderValue(first, "oauth_signature"),
            signingHeaderValue(second, "oauth_signature"));

  client.setClockAndNonce([] { return kSigningTime; }, [] { return std::string(kSigningNonce); });
  EXPECT_EQ(client.authHeader("POST", "https://upload.smugmug.com/", {}),
            SmugMug::authHeader(signingCredentials(), "POST", "https://upload.smugmug.com/", {},
                                kSigningTime, kSigningNonce));
}

TEST(SmugMugSigning, PercentEncodesAllButTheUnreservedCharacters) {
  const std::pair<const char*, const char*> cases[] = {
      {"application/json", "application%2Fjson"},
      {"Name,AlbumKey,WebUri,Uri", "Name%2CAlbumKey%2CWebUri%2CUri"},
      {"a b!", "a%20b%21"},
      {"ñ", "%C3%B1"},
      {"AZaz09-._~", "AZaz09-._~"},
      {"50%+=&", "50%25%2B%3D%26"},
  };
  for (const auto& [text, encoded] : cases) {
    EXPECT_EQ(SmugMug::percentEncoded(text), encoded) << text;
  }
}

TEST(SmugMugSigning, AlbumUrlNames) {
  const std::pair<const char*, const char*> cases[] = {
      {"Fiesta de fin de año", "Fiesta-de-fin-de-ano"},
      {"  ¡Fiesta!  ", "Fiesta"},
      {"***", "Album"},
      {"", "Album"},
      {"2026 · Casamiento", "2026-casamiento"},
      {"ÑANDÚ  y  Ema", "Nandu-y-ema"},
      {"\xff\xfe", "Album"},  // not UTF-8: nothing usable is left
  };
  for (const auto& [name, urlName] : cases) {
    EXPECT_EQ(SmugMug::urlName(name), urlName) << name;
  }
}

}  // namespace

// A server's text shown or logged: every OAuth value the request sent, and every secret
// of the request however it is written, blanked.
TEST(SmugMugSigning, ServerTextsLoseEverySecret) {
  const std::vector<std::string> secrets = {"clave",        "secreto",  "ficha",
                                            "otro secreto", "0123ABCD", "a+b/c="};
  struct Case {
    const char* what;
    std::string body, shown;
  };
  const Case cases[] = {
      {"the header as sent",
       R"(OAuth oauth_consumer_key="k1", oauth_nonce="n1", oauth_signature="x%2By%3D", )"
       R"(oauth_signature_method="HMAC-SHA1", oauth_timestamp="1700000000", oauth_token="t1", )"
       R"(oauth_version="1.0")",
       R"(OAuth oauth_consumer_key="***", oauth_nonce="***", oauth_signature="***", )"
       R"(oauth_signature_method="***", oauth_timestamp="***", oauth_token="***", )"
       R"(oauth_version="***")"},
      {"a query or a form, the signature not encoded",
       "oauth_token=t1&oauth_nonce=n1&oauth_signature=x+y/z=&count=100",
       "oauth_token=***&oauth_nonce=***&oauth_signature=***&count=100"},
      {"JSON", R"({"oauth_token": "t1", "oauth_token_secret":"s1", "oauth_version": "1.0"})",
       R"({"oauth_token": "***", "oauth_token_secret":"***", "oauth_version": "***"})"},
      {"JSON text inside JSON", R"({"error":"bad header oauth_token="t1", oauth_nonce="n1""})",
       R"({"error":"bad header oauth_token="***", oauth_nonce="***""})"},
      {"the signature base string",
       "GET&https%3A%2F%2Fapi.smugmug.com%2Fapi&oauth_consumer_key%3Dk1%26oauth_nonce%3Dn1%26"
       "oauth_signature_method%3DHMAC-SHA1%26oauth_token%3Dt%252B1",
       "GET&https%3A%2F%2Fapi.smugmug.com%2Fapi&oauth_consumer_key%3D***%26oauth_nonce%3D***%26"
       "oauth_signature_method%3D***%26oauth_token%3D***"},
      {"the header inside a query",
       "auth=OAuth%20oauth_token%3D%22t1%22%2C%20oauth_nonce%3D%22n1%22",
       "auth=OAuth%20oauth_token%3D%22***%22%2C%20oauth_nonce%3D%22***%22"},
      {"in capitals", "OAUTH_TOKEN=T1; Oauth_Consumer_Key : K1",
       "OAUTH_TOKEN=***; Oauth_Consumer_Key : ***"},
      {"the secrets themselves, anyhow written",
       "ficha rejected for clave; key secreto&otro%20secreto; firma a+b/c= a%2Bb%2Fc%3D "
       "a%252Bb%252Fc%253D a+b\\/c=; nonce 0123ABCD",
       "*** rejected for ***; key ***&***; firma *** *** *** ***; nonce ***"},
      {"the server's report stays",
       "oauth_problem=timestamp_refused&oauth_acceptable_timestamps=1699999700-1700000300",
       "oauth_problem=timestamp_refused&oauth_acceptable_timestamps=1699999700-1700000300"},
      {"a name in words", "falta oauth_token en el pedido", "falta oauth_token en el pedido"},
      {"control characters", "una\nlínea\tmás", "una línea más"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SmugMug::shownText(c.body, secrets), c.shown) << c.what;
  }
}

namespace {

// Each character of a UTF-8 `text` written as `form` with "{}" replaced by its code point: in
// decimal or hexadecimal (lower or upper case), with at least `width` digits.
std::string echoCharacters(const std::string& text, const char* form, bool hex, bool upper,
                           size_t width = 0) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    const size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    uint32_t c = n == 1 ? b : b & (0xFF >> (n + 1));
    for (size_t k = 1; k < n; ++k) c = c << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    i += n;
    char digits[16];
    std::snprintf(digits, sizeof digits, hex ? (upper ? "%0*X" : "%0*x") : "%0*u", int(width),
                  unsigned(c));
    const std::string f = form;
    const size_t at = f.find("{}");
    out += f.substr(0, at) + digits + f.substr(at + 2);
  }
  return out;
}

// `text` percent-encoded as a server's own encoder may write it: every byte but the unreserved
// ones as %XX, the digits in upper or lower case, a space as "+" when it encodes a form.
std::string echoEncoded(const std::string& text, bool lower, bool form) {
  const char* digits = lower ? "0123456789abcdef" : "0123456789ABCDEF";
  std::string out;
  for (char ch : text) {
    const auto b = static_cast<unsigned char>(ch);
    if (std::isalnum(b) || ch == '-' || ch == '.' || ch == '_' || ch == '~') {
      out += ch;
    } else if (form && ch == ' ') {
      out += '+';
    } else {
      out += {'%', digits[b >> 4], digits[b & 15]};
    }
  }
  return out;
}

}  // namespace

// A secret the client knows is blanked however the server echoes it and wherever it stands,
// with or without an oauth_ name before it: a table of writings × places.
TEST(SmugMugSigning, ASecretIsBlankedInEveryWritingAndPlace) {
  const std::string secret = "mi clave/+=ñ";
  const std::pair<const char*, std::string> writings[] = {
      {"as it is", secret},
      {"percent-encoded, upper case", echoEncoded(secret, false, false)},
      {"percent-encoded, lower case", echoEncoded(secret, true, false)},
      {"a form's, upper case", echoEncoded(secret, false, true)},
      {"a form's, lower case", echoEncoded(secret, true, true)},
      {"twice, upper case", echoEncoded(echoEncoded(secret, false, false), false, false)},
      {"twice, lower case", echoEncoded(echoEncoded(secret, true, false), true, false)},
      {"a form's encoded again", echoEncoded(echoEncoded(secret, true, true), false, false)},
      {"JSON", "mi clave\\/+=ñ"},
      {"some bytes encoded, some not", "mi+clave%2f+%3Dñ"},
      {"a form decoded", "mi clave/ =ñ"},
      {"a form decoded, then encoded", echoEncoded("mi clave/ =ñ", true, false)},
      {"a form decoded, then encoded as a form", echoEncoded("mi clave/ =ñ", false, true)},
      {"JSON escapes of every character", echoCharacters(secret, "\\u{}", true, false, 4)},
      {"JSON escapes, upper case", echoCharacters(secret, "\\u{}", true, true, 4)},
      {"JSON escapes of some characters", "mi\\u0020clave\\u002f\\u002B\\u003d\\u00F1"},
      {"decimal references", echoCharacters(secret, "&#{};", false, false)},
      {"decimal references with zeros, no ;", echoCharacters(secret, "&#{}", false, false, 5)},
      {"hexadecimal references", echoCharacters(secret, "&#x{};", true, false)},
      {"hexadecimal references, upper case", echoCharacters(secret, "&#X{};", true, true)},
      {"named references", "mi clave&sol;&plus;&equals;ñ"},
      {"every kind at once", "mi&#32;clave\\u002F&#43%3d&#xf1;"},
  };
  const char* places[] = {
      "{}",
      "{} no sirve",
      "la clave {}",
      "firma con {}&otra",
      "{\"detalle\":\"{}\"}",
      "clave={}&count=100",
      "(signing key {}.)",
  };
  for (const auto& [how, written] : writings) {
    for (const std::string place : places) {
      const size_t at = place.find("{}");
      const std::string text = place.substr(0, at) + written + place.substr(at + 2);
      const std::string shown = place.substr(0, at) + "***" + place.substr(at + 2);
      EXPECT_EQ(SmugMug::shownText(text, {"ficha", secret}), shown) << how << " in " << place;
    }
  }
  // The signing key as a server printed it, lower case, no name before it.
  EXPECT_EQ(SmugMug::shownText("signing key csecret&#x2f;&#x2b;&#x3d;&amp;tsecret%2b%2f",
                               {"clave", "csecret/+=", "ficha", "tsecret+/"}),
            "signing key ***&amp;***");
  EXPECT_EQ(SmugMug::shownText("signing key csecret%2f%2b%3d&tsecret%2b%2f",
                               {"clave", "csecret/+=", "ficha", "tsecret+/"}),
            "signing key ***&***");
}

// The echoes a server gave back of one signature: each shown blanked, and what only looks like
// the signature shown as it is.
TEST(SmugMugSigning, ASignatureEchoedInAnotherEncodingIsBlanked) {
  const std::vector<std::string> secrets = {"sig+Abc/Def=", "k\U0001F600"};
  const std::pair<std::string, std::string> cases[] = {
      {"signature sig Abc/Def= was wrong", "signature *** was wrong"},
      {"signature sig\\u002bAbc\\u002fDef= was wrong", "signature *** was wrong"},
      {"signature sig\\u002BAbc\\/Def\\u003D was wrong", "signature *** was wrong"},
      {"signature sig+Abc&#x2F;Def&#61; was wrong", "signature *** was wrong"},
      {"signature sig&plus;Abc&sol;Def&equals; was wrong", "signature *** was wrong"},
      {"signature sig&#43;Abc&#047;Def&#x3d was wrong", "signature *** was wrong"},
      {"signature sig%20Abc%2FDef%3D was wrong", "signature *** was wrong"},
      {"<p>sig&#x2b;Abc&#X2F;Def=</p>", "<p>***</p>"},
      {"token k\\ud83d\\ude00 refused", "token *** refused"},
      {"token k&#128512; refused", "token *** refused"},
      {"token k&#x1F600; refused", "token *** refused"},
      {"token k%F0%9F%98%80 refused", "token *** refused"},
      // Not the signature: one character differs, or is missing, or is another character.
      {"signature sig+Abc&#x2F;Deg= was wrong", "signature sig+Abc&#x2F;Deg= was wrong"},
      {"signature sig+Abc/Def was wrong", "signature sig+Abc/Def was wrong"},
      {"signature sig+Abc&#x2E;Def= was wrong", "signature sig+Abc&#x2E;Def= was wrong"},
      {"signature sig+Abc&#0000000000047;Def=", "signature sig+Abc&#0000000000047;Def="},
      {"signature sig+Abc\\u002Def=", "signature sig+Abc\\u002Def="},
      {"token k\\ud83d refused", "token k\\ud83d refused"},
  };
  for (const auto& [text, shown] : cases) {
    EXPECT_EQ(SmugMug::shownText(text, secrets), shown) << text;
  }
}

// A "%" escaped again before the "2B" of a "+" (by percent-encoding, by JSON, by an HTML
// reference): the signature came back in the clear. Each layer of escapes is undone.
TEST(SmugMugSigning, ASecretWhoseEscapesAreEscapedAgainIsBlanked) {
  const std::string secret = "sig+Abc/Def=";
  const std::pair<const char*, std::string> writings[] = {
      {"JSON escapes of the percent", "sig\\u00252BAbc\\u00252FDef\\u00253D"},
      {"decimal references to the percent", "sig&#37;2BAbc&#37;2FDef&#37;3D"},
      {"named references to the percent", "sig&percnt;2BAbc&percnt;2FDef&percnt;3D"},
      {"percent-encoded three times", "sig%25252BAbc%25252FDef%25253D"},
      {"a reference JSON-escaped", "sig\\u0026#37;2BAbc\\u0026#x25;2FDef\\u0026percnt;3D"},
      {"each character its own way", "sig\\u00252BAbc&#37;2fDef%25253d"},
  };
  for (const auto& [how, written] : writings) {
    EXPECT_EQ(SmugMug::shownText("firma " + written + " rechazada", {"ficha", secret}),
              "firma *** rechazada")
        << how;
    // Across the cut of a long reply: nothing of it shows.
    const std::string text = std::string(4090, 'x') + written + std::string(8000, 'y');
    const std::string shown = SmugMug::shownText(text, {secret});
    EXPECT_EQ(shown.substr(0, 4090), std::string(4090, 'x')) << how;
    EXPECT_EQ(shown.substr(std::min<size_t>(shown.size(), 4090)), "***…") << how;
  }
  // What only looks like the signature stays as written.
  for (const std::string near : {"sig%25252BAbc%25252FDeg%25253D", "sig&#37;2BAbc&#37;2FDef",
                                 "sig\\u00252CAbc\\u00252FDef\\u00253D"}) {
    EXPECT_EQ(SmugMug::shownText(near, {secret}), near);
  }
}

// Two secrets whose echoes overlap: the second, left in the clear once the first was blanked,
// showed the rest of itself. Every byte of every echo is blanked, the overlap as one.
TEST(SmugMugSigning, SecretsWhoseEchoesOverlapAreBlankedTogether) {
  struct Case {
    std::string text;
    std::vector<std::string> secrets;
    std::string shown;
  };
  const Case cases[] = {
      {"signing key csecretAAAA1tokenBBBBBBB",
       {"csecretAAAA1", "1tokenBBBBBBB"},
       "signing key ***"},
      {"signing key csecretAAAA1tokenBBBBBBB",
       {"1tokenBBBBBBB", "csecretAAAA1"},
       "signing key ***"},
      // The second written otherwise: found in another layer.
      {"signing key csecretAAAA1%74okenBBBBBBB.",
       {"csecretAAAA1", "1tokenBBBBBBB"},
       "signing key ***."},
      {"clave [abcdef] fin", {"abcd", "cdef", "bc"}, "clave [***] fin"},
      {"clave xx1tokenBBBBBBBx", {"token", "1tokenBBBBBBB"}, "clave xx***x"},
      {"clave csecretAAAA1 y 1tokenBBBBBBB", {"csecretAAAA1", "1tokenBBBBBBB"}, "clave *** y ***"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SmugMug::shownText(c.text, c.secrets), c.shown) << c.text;
  }
}

// Only the start of a long reply is shown, and a secret that stands across the cut is blanked
// whole: no part of it shows.
TEST(SmugMugSigning, ALongTextShowsItsStartWithoutAnyPartOfASecret) {
  const std::string secret = "sig+Abc/Def=";
  const std::string echoed = "sig&#x2B;Abc&#x2F;Def&#x3D;";
  struct Case {
    size_t before;  // bytes of text before the echo
    std::string shown;
  };
  const Case cases[] = {
      {100, std::string(100, 'x') + "***" + std::string(4096 - 127, 'y') + "…"},
      {4090, std::string(4090, 'x') + "***…"},
      {4095, std::string(4095, 'x') + "***…"},
      {4096, std::string(4096, 'x') + "…"},
      {6000, std::string(4096, 'x') + "…"},
  };
  for (const Case& c : cases) {
    const std::string text = std::string(c.before, 'x') + echoed + std::string(8000, 'y');
    EXPECT_EQ(SmugMug::shownText(text, {secret}), c.shown) << c.before;
  }
  // A cut never splits a character.
  const std::string accents = std::string(4095, 'x') + "ñandú";
  EXPECT_EQ(SmugMug::shownText(accents, {secret}), std::string(4095, 'x') + "…");
  // A reply at the client's cap made of nothing but almost-references is read to its end.
  std::string hostile;
  while (hostile.size() < (size_t(8) << 20)) hostile += "sig&#0000000043;Abc%252";
  const std::string shown = SmugMug::shownText(hostile, {secret, "&#&#&#%25%25"});
  EXPECT_EQ(shown.substr(0, 23), "sig&#0000000043;Abc%252");
  EXPECT_EQ(shown.size(), 4096 + std::string("…").size());
}

// A secret inside base64 showed in the clear: the characters that stand for it depend on where
// it starts within a group of three bytes, and on the alphabet. Each alignment, both alphabets,
// the padding, a "key:secret" pair encoded together (as it is, and as a form encodes it first),
// and a block wrapped at 64 columns are blanked; the bytes of the encoding that are not the
// secret's stay.
TEST(SmugMugSigning, ASecretInBase64IsBlanked) {
  const std::vector<std::string> secrets = {"apikey123",    "csecretAAAA1", "clave",
                                            "otro secreto", "sig+Abc/Def=", "tok>?>?>?en"};
  const std::pair<std::string, std::string> cases[] = {
      {"Authorization: Basic YXBpa2V5MTIzOmNzZWNyZXRBQUFBMQ==", "Authorization: Basic ***"},
      {"Authorization: Basic Y2xhdmU6b3RybytzZWNyZXRv", "Authorization: Basic ***"},
      {"Authorization: Basic Y2xhdmU6b3RybyUyMHNlY3JldG8=", "Authorization: Basic ***"},
      {"firma c2lnK0FiYy9EZWY9 rechazada", "firma *** rechazada"},
      // {"s":"<signature>","n":1}, {"sg":"…", {"sig":"…: the three alignments.
      {"token eyJzIjoic2lnK0FiYy9EZWY9IiwibiI6MX0= vencido",
       "token eyJzIjoi***IiwibiI6MX0= vencido"},
      {"token eyJzZyI6InNpZytBYmMvRGVmPSIsIm4iOjF9 vencido",
       "token eyJzZyI6I***IsIm4iOjF9 vencido"},
      {"token eyJzaWciOiJzaWcrQWJjL0RlZj0iLCJuIjoxfQ== vencido",
       "token eyJzaWciOi***iLCJuIjoxfQ== vencido"},
      {"token dG9rPj8+Pz4/ZW4= vencido", "token *** vencido"},
      {"token dG9rPj8-Pz4_ZW4 vencido", "token *** vencido"},
      {"token eyJ0IjoidG9rPj8-Pz4_ZW4ifQ== vencido", "token eyJ0Ijoi***ifQ== vencido"},
      // Percent-encoded in a query, escaped in JSON.
      {"?t=dG9rPj8%2BPz4%2FZW4%3D&n=1", "?t=***&n=1"},
      {R"({"t":"dG9rPj8+Pz4\/ZW4="})", R"({"t":"***"})"},
      {"eyJ1c3VhcmlvIjoiYW5hIiwiYWxidW0iOiJDYXNhbWllbnRvIiwiZmlybWEiOiJz\r\n"
       "aWcrQWJjL0RlZj0iLCJuIjoxfQ==",
       "eyJ1c3VhcmlvIjoiYW5hIiwiYWxidW0iOiJDYXNhbWllbnRvIiwiZmlybWEiOi***iLCJuIjoxfQ=="},
  };
  for (const auto& [text, shown] : cases) {
    EXPECT_EQ(SmugMug::shownText(text, secrets), shown) << text;
  }
}

// A secret broken by a line break showed both halves, the break turned into a blank: as it is,
// "\r\n", escaped by JSON or a reference, with blanks around it.
TEST(SmugMugSigning, ASecretBrokenByALineBreakIsBlanked) {
  const std::string secret = "sig+Abc/Def=";
  const std::pair<const char*, std::string> writings[] = {
      {"a line feed", "sig+Abc/\nDef="},
      {"a carriage return and a line feed", "sig+Abc/\r\nDef="},
      {"a line feed escaped by JSON", "sig+Abc/\\nDef="},
      {"both escaped by JSON", "sig+Abc\\/\\r\\nDef="},
      {"an indented next line", "sig+Abc/\r\n    Def="},
      {"a blank before the break", "sig+Abc/ \nDef="},
      {"two breaks", "s\nig+Abc/\nDef="},
      {"percent-encoded", "sig%2BAbc%2F%0ADef%3D"},
      {"a reference", "sig+Abc/&#10;Def="},
      {"its base64 wrapped", "c2lnK0Fi\r\nYy9EZWY9"},
  };
  for (const auto& [how, written] : writings) {
    EXPECT_EQ(SmugMug::shownText("firma " + written + " rechazada", {"ficha", secret}),
              "firma *** rechazada")
        << how;
  }
  // What only looks like the signature stays, its breaks shown as blanks.
  const std::pair<std::string, std::string> near[] = {
      {"firma sig+Abc/\nDeg= rechazada", "firma sig+Abc/ Deg= rechazada"},
      {"firma sig+Abc/\n-Def= rechazada", "firma sig+Abc/ -Def= rechazada"},
      {"firma\nsig+Abc/", "firma sig+Abc/"},
  };
  for (const auto& [text, shown] : near) {
    EXPECT_EQ(SmugMug::shownText(text, {secret}), shown) << text;
  }
}

// A secret that holds what reads as an escape ("%41", "\b", "&amp;") was shown when the server
// escaped another of its characters: decoding the whole text turned the secret's own escape
// into something else. Each character is read as it is or as any escape of it.
TEST(SmugMugSigning, ASecretHoldingAnEscapeIsBlankedWhenAnotherCharacterIsEscaped) {
  struct Case {
    std::string secret, written;
  };
  const Case cases[] = {
      {"k%41>z", "k%41&gt;z"},        {"k%41>z", "k%41\\u003ez"},   {"k%41>z", "k%41%3Ez"},
      {"k%41>z", "k%41&#62;z"},       {"k%41>z", "k%41&amp;gt;z"},  {"k%41>z", "k%2541&gt;z"},
      {"a\\b/c", "a\\b\\/c"},         {"a\\b/c", "a\\\\b\\/c"},     {"a\\b/c", "a%5Cb/c"},
      {"x&amp;y\"", "x&amp;y&quot;"}, {"x&amp;y\"", "x&amp;y\\\""}, {"x&amp;y\"", "x&amp;y%22"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SmugMug::shownText("clave " + c.written + " rechazada", {"ficha", c.secret}),
              "clave *** rechazada")
        << c.written << " for " << c.secret;
  }
}

// A value that holds the name of another ("oauth_a=1oauth_b=…") gave two runs that overlap:
// blanked one after the other, the second cut into the text after them, even inside a
// character. Overlapping runs are blanked as one, and the text after them stays whole.
TEST(SmugMugSigning, OverlappingOAuthValuesKeepTheTextAfterThem) {
  const std::pair<std::string, std::string> cases[] = {
      {"oauth_a=1oauth_b=2222222222&visible text", "oauth_a=***&visible text"},
      {"oauth_a=1oauth_b=2222222222&ñandú", "oauth_a=***&ñandú"},
      {"oauth_a=oauth_b=oauth_c=3&ñ", "oauth_a=***&ñ"},
      {"oauth_token=xficha&año", "oauth_token=***&año"},
      {"oauth_signature=sig+Abc/Def=oauth_token=1&fin", "oauth_signature=***&fin"},
  };
  for (const auto& [text, shown] : cases) {
    EXPECT_EQ(SmugMug::shownText(text, {"ficha", "sig+Abc/Def="}), shown) << text;
  }
}

// What the server says of the problem stays readable with every secret of a request looked for
// in every writing: only line breaks and other control characters become blanks.
TEST(SmugMugSigning, OrdinaryMessagesStayReadable) {
  const std::vector<std::string> secrets = {
      "apikey123",    "csecretAAAA1", "otro secreto",
      "sig+Abc/Def=", "k%41>z",       "0123456789ABCDEF0123456789ABCDEF"};
  const std::pair<std::string, std::string> cases[] = {
      {"El álbum «Casamiento 2026» no existe.", "El álbum «Casamiento 2026» no existe."},
      {"Basic realm=\"SmugMug\", charset=\"UTF-8\"", "Basic realm=\"SmugMug\", charset=\"UTF-8\""},
      {"Token eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9 inválido",
       "Token eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9 inválido"},
      {"La firma\nno coincide.\r\nReintente en 5 minutos.",
       "La firma no coincide.  Reintente en 5 minutos."},
      {"{\"Message\":\"Not Found\",\"Code\":404,\"Uri\":\"/api/v2/album/Xk3Gh7!images\"}",
       "{\"Message\":\"Not Found\",\"Code\":404,\"Uri\":\"/api/v2/album/Xk3Gh7!images\"}"},
      {"la clave\nes otra, el secreto\ntambién", "la clave es otra, el secreto también"},
  };
  for (const auto& [text, shown] : cases) {
    EXPECT_EQ(SmugMug::shownText(text, secrets), shown) << text;
  }
}
