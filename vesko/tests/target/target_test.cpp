#include <gtest/gtest.h>

#include "target/target.hpp"

#include <random>

namespace vesko::target {
namespace {

struct Case {
  std::string_view target;
  std::string_view shown;
};

void check(const Case& c) { EXPECT_EQ(redact_target(c.target), c.shown) << c.target; }

TEST(RedactTarget, WellFormedTargets) {
  const Case cases[] = {
      {"postgres://alice:s3cr3t@db.example.com:5432/app?sslmode=require",
       "postgres://alice:***@db.example.com:5432/app?sslmode=require"},
      {"postgresql://alice:p%40ss@db/app", "postgresql://alice:***@db/app"},
      {"redis://:hunter2@cache.local:6379/0", "redis://:***@cache.local:6379/0"},
      {"rediss://default:pw@cache.local:6380", "rediss://default:***@cache.local:6380"},
      {"ldap://cn=admin,dc=example,dc=org:pw@ldap.example.org:389/ou=people,dc=example,dc=org",
       "ldap://cn=admin,dc=example,dc=org:***@ldap.example.org:389/ou=people,dc=example,dc=org"},
      {"neo4j+s://neo4j:p@ss:w0rd@abc.databases.neo4j.io", "neo4j+s://neo4j:***@abc.databases.neo4j.io"},
      {"bolt://neo4j:secret@localhost:7687", "bolt://neo4j:***@localhost:7687"},
      {"http://user:pw@host:7474/db/data?x=1#frag", "http://user:***@host:7474/db/data?x=1#frag"},
      {"https://u:pw@h/p", "https://u:***@h/p"},
      {"user:pw@host:6379", "user:***@host:6379"},
      {"user:pw@host", "user:***@host"},
      // An empty password still gets "***"; no user name leaves ":***@" after the prefix.
      {"redis://u:@h", "redis://u:***@h"},
      {"redis://:p@h", "redis://:***@h"},
      // A password holding ":" or "@" is hidden whole.
      {"redis://u:a:b@c@h:1", "redis://u:***@h:1"},
      // A key parameter is masked in every target, in the fragment too: an
      // account or API key and a property name look alike.
      {"gsheet://ID?key=AIza-secret", "gsheet://ID?key=***"},
      {"cosmos://acct/db?key=c2VjcmV0&endpoint=http://h", "cosmos://acct/db?key=***&endpoint=http://h"},
      {"neo4j://h:7474?key=name", "neo4j://h:7474?key=***"},
      {"az://acct/c?sas=sv=1&sig=abc", "az://acct/c?sas=***&sig=***"},
      {"gsheet://?a=1&key=s1&key=s2", "gsheet://?a=1&key=***&key=***"},
      {"gsheet://ID?keys=x", "gsheet://ID?keys=x"},
      {"sparql:http://h/q#key=rdfs:label&lang=en", "sparql:http://h/q#key=***&lang=en"},
      {"gs://bucket#password=pw", "gs://bucket#password=***"},
      {"redis://127.0.0.1:1#password=pw&db=2", "redis://127.0.0.1:1#password=***&db=2"},
  };
  for (const auto& c : cases) check(c);
}

TEST(RedactTarget, NothingToHide) {
  const Case cases[] = {
      {"", ""},
      {"redis://cache.local:6379/0", "redis://cache.local:6379/0"},
      {"redis://user@host", "redis://user@host"},          // user name without password
      {"http://host:8080/users/a@b.com", "http://host:8080/users/a@b.com"},  // "@" in the path
      {"http://host/a:b@c", "http://host/a:b@c"},
      {"http://host?q=a:b@c", "http://host?q=a:b@c"},
      {"http://host#a:b@c", "http://host#a:b@c"},
      {"http://[::1]:7474/a:b@c", "http://[::1]:7474/a:b@c"},
      {"redis:///:p@h", "redis:///:p@h"},                  // empty authority
      {"kafka://b1:9092,b2:9092/topic", "kafka://b1:9092,b2:9092/topic"},
      {"kafka://b1:9092,b2:9092/t@x", "kafka://b1:9092,b2:9092/t@x"},
      {"mongodb://h1,h2:27017/db?x=a:b@c", "mongodb://h1,h2:27017/db?x=a:b@c"},
      {"plain text", "plain text"},
      {"/tmp/file@2.json", "/tmp/file@2.json"},
  };
  for (const auto& c : cases) check(c);
}

TEST(RedactTarget, PasswordsThatCutTheAuthorityShort) {
  // A "/", "?" or "#" inside a password must not leave the rest of it shown.
  const Case cases[] = {
      {"redis://u:p/w@h", "redis://u:***@h"},
      {"redis://u:p/w@h:6379/0", "redis://u:***@h:6379/0"},
      {"postgres://alice:a?b#c@db:5432/app", "postgres://alice:***@db:5432/app"},
      {"u:p/w@h", "u:***@h"},
      {"neo4j://neo4j:pa/ss@word@host", "neo4j://neo4j:***@host"},
      {"redis://u:/pw@h", "redis://u:***@h"},
      {"u:a://b@h", "u:***@h"},  // "://" inside a password is no scheme separator
      {"redis://u:a://b@h", "redis://u:***@h"},
      {"kafka://u:p/w@b1:9092,b2:9092", "kafka://u:***@b1:9092,b2:9092"},
  };
  for (const auto& c : cases) check(c);
}

TEST(RedactTarget, PasswordParameters) {
  const Case cases[] = {
      {"postgres://db.example.com/app?user=alice&password=s3cr3t&sslmode=require",
       "postgres://db.example.com/app?user=alice&password=***&sslmode=require"},
      {"postgres://db/app?sslpassword=k;connect_timeout=5", "postgres://db/app?sslpassword=***;connect_timeout=5"},
      {"https://api.example.com/v1?access_token=abc#top", "https://api.example.com/v1?access_token=***#top"},
      {"http://h/?PASSWORD=x&apiKey=y&keyspace=z", "http://h/?PASSWORD=***&apiKey=***&keyspace=z"},
      {"host=db user=alice password=secret dbname=app", "host=db user=alice password=*** dbname=app"},
      {"host=db password='a b\\'c' dbname=app", "host=db password=*** dbname=app"},
      {"redis://u:p@h/0?pwd=x", "redis://u:***@h/0?pwd=***"},
      // Names that merely contain a secret word elsewhere are left alone.
      {"http://h/?passwordless=1&tokens_used=3", "http://h/?passwordless=1&tokens_used=3"},
      {"http://h/?mypassword", "http://h/?mypassword"},  // no value
      // Signatures, authorizations and credentials, whatever their case.
      {"s3://b?X-Amz-Signature=ab12&X-Amz-Date=1", "s3://b?X-Amz-Signature=***&X-Amz-Date=1"},
      {"gs://b?X-Goog-Signature=ab12", "gs://b?X-Goog-Signature=***"},
      {"az://a/c?signature=ab12", "az://a/c?signature=***"},
      {"cfl:z?auth=tok&since=1h", "cfl:z?auth=***&since=1h"},
      {"cfl:z?credentials=a:b", "cfl:z?credentials=***"},
      // An authorization's scheme word takes its credentials with it.
      {"ddl:x?authorization=Bearer tok9&limit=1", "ddl:x?authorization=***&limit=1"},
      {"ddl:x?Authorization=Basic%20dTpw", "ddl:x?Authorization=***"},
      {"host=h authorization=Bearer tok9 dbname=d", "host=h authorization=*** dbname=d"},
      // A Digest credential's own fields, spaces and quotes and all.
      {"ddl:x?authorization=Digest username=\"u\", realm=\"a b\", response=\"R9\"&limit=1",
       "ddl:x?authorization=***&limit=1"},
      {"http://h/?h=Digest username=\"u\",  nonce=\"n\", response=\"R9\"#x",
       "http://h/?h=Digest ***#x"},
      {"host=h authorization=Digest username=\"u\", response=\"R9\" dbname=d", "host=h authorization=*** dbname=d"},
      // A value that names a secret before its own ":" or "=".
      {"cwl:g?env=AWS_SESSION_TOKEN:tok9&limit=1", "cwl:g?env=AWS_SESSION_TOKEN:***&limit=1"},
      {"cwl:g?env=REGION:x,API_KEY=tok9", "cwl:g?env=REGION:x,API_KEY=***"},
      {"cwl:g?author=ana&auths=2", "cwl:g?author=ana&auths=2"},
  };
  for (const auto& c : cases) check(c);
}

TEST(RedactTarget, CredentialsWhateverTheirName) {
  const Case cases[] = {
      // Keys, passphrases, cookies and sessions by name, in any spelling.
      {"http://h/?x-api-key=K1&x=1", "http://h/?x-api-key=***&x=1"},
      {"http://h/?X_API_KEY=K1", "http://h/?X_API_KEY=***"},
      {"sftp://h/f?passphrase=K1", "sftp://h/f?passphrase=***"},
      {"web:https://h/p;jsessionid=K1", "web:https://h/p;jsessionid=***"},
      {"http://h/?sessionid=K1", "http://h/?sessionid=***"},
      {"http://h/?cookie=sid=K1; csrf=K2&x=1", "http://h/?cookie=***&x=1"},
      {"redis://h:1#x-api-key=K1", "redis://h:1#x-api-key=***"},
      // A connection string's keys, as written and percent-encoded.
      {"az://a/c?conn=DefaultEndpointsProtocol=https;AccountName=a;AccountKey=Zm9v+/==;EndpointSuffix=x",
       "az://a/c?conn=DefaultEndpointsProtocol=https;AccountName=a;AccountKey=***;EndpointSuffix=x"},
      {"az://a/c?conn=Endpoint=sb://h/;SharedAccessKeyName=r;SharedAccessKey=K1",
       "az://a/c?conn=Endpoint=sb://h/;SharedAccessKeyName=r;SharedAccessKey=***"},
      {"az://a/c?conn=AccountName%3Da%3BAccountKey%3DZm9v%2B%3D", "az://a/c?conn=AccountName%3Da%3BAccountKey%3D***"},
      // Credentials after an authorization's scheme word, whatever the
      // parameter: written, "+" or percent-encoded, once or twice.
      {"http://h/?h=Bearer%20TOK9&x=1", "http://h/?h=Bearer%20***&x=1"},
      {"http://h/?h=Basic%20YW5hOnB3", "http://h/?h=Basic%20***"},
      {"http://h/?h=Bearer+TOK9", "http://h/?h=Bearer+***"},
      {"http://h/?h=Bearer%2520TOK9", "http://h/?h=Bearer%2520***"},
      // A header line: its value whole, past the space after the colon.
      {"http://h/?header=Authorization: Basic YW5hOnB3&x=1", "http://h/?header=Authorization: ***&x=1"},
      {"http://h/?h=Authorization%3A%20Bearer%20TOK9", "http://h/?h=Authorization%3A%20***"},
      {"http://h/?h=X-Api-Key: K1", "http://h/?h=X-Api-Key: ***"},
      {"http://h/?h=Cookie: sid=K1; csrf=K2&x=1", "http://h/?h=Cookie: ***&x=1"},
      {"http://h/?h=X-Trace: Bearer TOK9", "http://h/?h=X-Trace: Bearer ***"},
      // Words that merely hold a scheme's name, or end in one, stay.
      {"http://h/?q=Bearer&keyspace=z&keys=3", "http://h/?q=Bearer&keyspace=z&keys=3"},
      // A raw space after the scheme word, whatever the parameter, and an
      // option alone as a message quotes it.
      {"http://h/?hdr=Bearer TOK9&x=1", "http://h/?hdr=Bearer ***&x=1"},
      {"x.md?authz=Basic YW5hOnB3", "x.md?authz=Basic ***"},
      {"hdr=Bearer TOK9", "hdr=Bearer ***"},
      // Names written with escapes read as the readers decode them.
      {"http://h/?t%6Fken=K1&x=1", "http://h/?t%6Fken=***&x=1"},
      {"http://h/?pass%77ord=K1", "http://h/?pass%77ord=***"},
      {"api%5Fkey=K1", "api%5Fkey=***"},
      {"http://h/#t%6fken=K1", "http://h/#t%6fken=***"},
      {"http://h/?h=%41uthorization: Basic YW5hOnB3", "http://h/?h=%41uthorization: ***"},
  };
  for (const auto& c : cases) check(c);
}

TEST(RedactTarget, UrlsNestedInOptions) {
  const Case cases[] = {
      {"s3://b/p?endpoint=http://u:SECRETPW@127.0.0.1:1", "s3://b/p?endpoint=http://u:***@127.0.0.1:1"},
      {"redis://h:1/0?endpoint=https://u:pw@h/x&scan=a*", "redis://h:1/0?endpoint=https://u:***@h/x&scan=a*"},
      {"age://u:pw@h/db/g?endpoint=http://v:pw2@h", "age://u:***@h/db/g?endpoint=http://v:***@h"},
      {"x://h?a=http://u:p1@h&b=ftp://v:p2@g", "x://h?a=http://u:***@h&b=ftp://v:***@g"},
      {"neptune://h?region=r&endpoint=https://u:pw@h:8182/x", "neptune://h?region=r&endpoint=https://u:***@h:8182/x"},
      // A password holding "&", "/" or "#" runs on to the nested URL's last "@".
      {"s3://b?endpoint=http://u:p&w@h", "s3://b?endpoint=http://u:***@h"},
      {"s3://b?endpoint=http://u:p/w#x@h:9", "s3://b?endpoint=http://u:***@h:9"},
      // Percent-encoded, as the readers that decode their options take it.
      {"cwl:grp?endpoint=http%3A%2F%2Fu%3ASECRET%40h%3A1&limit=5",
       "cwl:grp?endpoint=http%3A%2F%2Fu%3A***%40h%3A1&limit=5"},
      // Encoded twice, and a token in the query of an encoded URL.
      {"cwl:g?endpoint=http%253A%252F%252Fu%253ASECRET%2540h", "cwl:g?endpoint=http%253A%252F%252Fu%253A***%2540h"},
      {"azl:ws?since=1h&endpoint=http%3A%2F%2F127.0.0.1%3A1%2F%3Ftoken%3DSECRET",
       "azl:ws?since=1h&endpoint=http%3A%2F%2F127.0.0.1%3A1%2F%3Ftoken%3D***"},
      {"azl:ws?endpoint=http%253A%252F%252Fh%252F%253Fa%253D1%2526token%253DSECRET&x=1",
       "azl:ws?endpoint=http%253A%252F%252Fh%252F%253Fa%253D1%2526token%253D***&x=1"},
      {"s3://b?endpoint=http://h/?token=SECRET", "s3://b?endpoint=http://h/?token=***"},
      // Scheme-relative, nested and whole.
      {"s3://b?frob=//u:SECRET@h", "s3://b?frob=//u:***@h"},
      {"//u:SECRET@h/x", "//u:***@h/x"},
      // Nothing to hide: no password, or no URL.
      {"s3://b?endpoint=http://u@h", "s3://b?endpoint=http://u@h"},
      {"s3://b?endpoint=http://h:9000/x@y", "s3://b?endpoint=http://h:9000/x@y"},
      {"s3://b?endpoint=http%3A%2F%2Fh%3A9", "s3://b?endpoint=http%3A%2F%2Fh%3A9"},
      {"s3://b?note=a_b://u:p@h", "s3://b?note=a_b://u:p@h"},
  };
  for (const auto& c : cases) check(c);
}

TEST(RedactTarget, TheUserPartEndsWhereTheReaderSays) {
  EXPECT_EQ(redact_target_at("age://u:a@b@h/db?password=x", 9), "age://u:***@b@h/db?password=***");
  EXPECT_EQ(redact_target_at("arango://u@h/db#token=t", 10), "arango://u@h/db#token=***");
}

TEST(RedactTarget, NoPasswordShowsThrough) {
  // Passwords made of the characters that cut authorities short, in every
  // target shape the adapters use. (A password holding "@" and then "/", "?"
  // or "#" reads as a well-formed target with a path and is not covered.)
  std::mt19937 rng(12345);
  const std::string_view shapes[] = {"postgres://alice:{}@db:5432/app?sslmode=require",
                                     "redis://:{}@cache:6379/0",
                                     "ldap://cn=admin,dc=x:{}@ldap:389/dc=x",
                                     "neo4j+s://neo4j:{}@abc.io",
                                     "http://u:{}@h:7474/db/data",
                                     "u:{}@host:6379"};
  for (const std::string_view alphabet : {std::string_view("/?#:aZ9"), std::string_view("@:aZ9")}) {
    for (int round = 0; round < 200; ++round) {
      std::string password = "Pw";
      const int length = static_cast<int>(rng() % 8);
      for (int k = 0; k < length; ++k) password.push_back(alphabet[rng() % alphabet.size()]);
      password += "Qx";
      for (std::string_view shape : shapes) {
        std::string target(shape);
        target.replace(target.find("{}"), 2, password);
        const std::string shown = redact_target(target);
        EXPECT_EQ(shown.find("Pw"), std::string::npos) << target << " -> " << shown;
        EXPECT_EQ(shown.find("Qx"), std::string::npos) << target << " -> " << shown;
        EXPECT_NE(shown.find(":***@"), std::string::npos) << target << " -> " << shown;
      }
    }
  }
}

TEST(ScrubSecrets, EchoedPartsOfATargetAreHidden) {
  struct Echo {
    std::string_view target, message, scrubbed;
  };
  const Echo cases[] = {
      // Another program quotes the part of the target it was given.
      {"k8s:http://u:SECRETPW@h:1", "context \"http://u:SECRETPW@h:1\" does not exist",
       "context \"http://u:***@h:1\" does not exist"},
      {"k8s:http://u:SECRETPW@h:1", "password SECRETPW refused", "password *** refused"},
      {"cosmos://a/db?key=SECRETPW", "bad key SECRETPW.", "bad key ***."},
      // Percent-encoded in the target, decoded in the message.
      {"redis://u:p%40ss@h", "auth p@ss failed", "auth *** failed"},
      // A short password inside a longer word is left: only whole words go.
      {"postgres://u:pg@h/db", "postgres: pg refused; pgbouncer", "postgres: *** refused; pgbouncer"},
      {"redis://h:1", "nothing to hide", "nothing to hide"},
      // A nested URL's password, as written and decoded.
      {"s3://b?endpoint=http://u:SECRETPW@h", "GET http://u:SECRETPW@h/b: SECRETPW", "GET http://u:***@h/b: ***"},
      {"cwl:g?endpoint=http%3A%2F%2Fu%3Ap%2540ss%40h", "auth p@ss refused", "auth *** refused"},
      // Echoed in part, inside its escapes: a long secret goes wherever it stands.
      {"github:http://h/r?e=http%3A%2F%2Fu%3ASECRETPW%40h", "no such repository: h/r?e=http%3A%2F%2Fu%3ASECRETPW%40h",
       "no such repository: h/r?e=http%3A%2F%2Fu%3A***%40h"},
      // A Basic credential echoed decoded: the pair and its password.
      {"web:http://h/?h=Basic%20YW5hOlNFQ1JFVFBX", "401 for ana:SECRETPW (SECRETPW)", "401 for *** (***)"},
      {"http://h/?x-api-key=SECRETPW", "no such repository: h/?x-api-key=SECRETPW", "no such repository: h/?x-api-key=***"},
  };
  for (const auto& c : cases) EXPECT_EQ(scrub_secrets(c.message, c.target), c.scrubbed) << c.target;
}

TEST(HeldSecrets, EchoedCredentialsAreHidden) {
  HeldSecrets held;
  held.add("Hunter2SecretPW");
  held.add("Hunter2Secret");  // a secret inside another: the longer goes first
  held.add("pw");
  held.add("");
  struct Echo {
    std::string_view message, hidden;
  };
  const Echo cases[] = {
      {"NO wrong pass ana:Hunter2SecretPW", "NO wrong pass ana:***"},
      {"ERR xHunter2SecretPWx and Hunter2Secret", "ERR x***x and ***"},
      // A short secret goes only where it stands alone.
      {"bad pw; pwned", "bad ***; pwned"},
      {"nothing here", "nothing here"},
  };
  for (const auto& c : cases) EXPECT_EQ(held.hide(c.message), c.hidden) << c.message;
  HeldSecrets from_target;
  from_target.add_target("redis://u:p%40ss@h?endpoint=http://v:SECRETPW@g");
  EXPECT_EQ(from_target.hide("p@ss p%40ss SECRETPW"), "*** *** ***");
  // As a server may echo them: upper-cased, and in base64 alone or as the
  // "user:password" pair of HTTP Basic.
  HeldSecrets login;
  login.add_target("redis://ana:Zq9SecretPw77@h");
  EXPECT_EQ(login.hide("ERR ZQ9SECRETPW77 zq9secretpw77"), "ERR *** ***");
  EXPECT_EQ(login.hide("ERR WnE5U2VjcmV0UHc3Nw== YW5hOlpxOVNlY3JldFB3Nzc="), "ERR *** ***");
  HeldSecrets held_login;
  held_login.add_login("ana", "Zq9SecretPw77");
  EXPECT_EQ(held_login.hide("Basic YW5hOlpxOVNlY3JldFB3Nzc="), "Basic ***");
  held_login.add_login("ana", "");
  EXPECT_EQ(held_login.hide("ana"), "ana");
  EXPECT_TRUE(HeldSecrets().empty());
}

TEST(HeldSecrets, PiecesOfACutPasswordAreHidden) {
  // A reader that splits a target at "?", "/" or "#" before its last "@"
  // quotes the pieces of the password it cut, each on its own.
  struct Echo {
    std::string_view target, message, hidden;
  };
  const Echo cases[] = {
      {"imap://u:SeCrEt1?sEcReT2@h/INBOX", "unknown option \"sEcReT2@h/INBOX\" on imap://u:SeCrEt1",
       "unknown option \"***@h/INBOX\" on imap://u:***"},
      {"postgres://u:SeCrEt1/sEcReT2@h/db", "invalid integer value \"sEcReT2\" for \"port\"",
       "invalid integer value \"***\" for \"port\""},
      {"falkor://u:ab#cd@h:1", "the port \"ab\" and cd@h", "the port \"***\" and ***@h"},
      {"kafka:http://ana:SeCrEt?x@h:9092", "bad broker address http://ana:SeCrEt", "bad broker address http://ana:***"},
      // A Digest credential quoted with its quotes escaped, and its response alone.
      {"k8s:http://h/?h=Digest username=\"u\", response=\"R3sp0nse\"",
       "context \"http://h/?h=Digest username=\\\"u\\\", response=\\\"R3sp0nse\\\"\" does not exist; R3sp0nse",
       "context \"http://h/?h=Digest ***\" does not exist; ***"},
  };
  for (const auto& c : cases) {
    HeldSecrets held;
    held.add_target(c.target);
    EXPECT_EQ(held.hide(c.message), c.hidden) << c.target;
  }
  // What reads as a password and holds an address ("web:" before
  // "postgres://u") is hidden whole, never piece by piece: its scheme stays
  // readable elsewhere in the message.
  HeldSecrets address;
  address.add_target("web:postgres://u@h:1/db");
  EXPECT_EQ(address.hide("connecting to postgres://u@h:1/db: PostgreSQL: postgres: refused"),
            "connecting to ***@h:1/db: PostgreSQL: postgres: refused");
}

}  // namespace
}  // namespace vesko::target
