/*
 * Turns adapter failures into text by way of one table per error kind. A row gives a variant's
 * name, its message template, the shape of its payload and whether it has a cause. A factory fills
 * the payload fields which that shape reads and hands them, with the variant's number, to the
 * shared base. display(), debug() and cause() then branch on the shape and need no code of their
 * own for each kind. Row and factory must therefore agree: a field the shape does not read never
 * reaches the message.
 */
#include "adapter/errors.hpp"

#include <string>

#include "encoding/quote.hpp"

namespace vesko {

namespace encoding {

// An unknown label is echoed back with examples of labels; any other kind is reported as text that
// is not UTF-8, with the place of the failure.
std::string TextDecodeError::display() const {
  if (kind == Kind::UnknownLabel) {
    return "unknown encoding label " + label +
           " (labels are the Encoding Standard's: utf-8, windows-1251, koi8-r, iso-8859-2, …)";
  }
  // The line as the readers name it, where it is known.
  const std::string at = line > 0 ? "line " + std::to_string(line) + " (byte " + std::to_string(offset) + ")"
                                  : "byte " + std::to_string(offset);
  return "not valid UTF-8 at " + at + " (no byte-order mark, no declaration); say its encoding with ?encoding=LABEL";
}

// Leaves out the line, so two failures that differ only there have the same debug text. The label
// goes through debug_quote() here, whereas display() inserts it as it is.
std::string TextDecodeError::debug() const {
  if (kind == Kind::UnknownLabel) return "UnknownLabel(" + debug_quote(label) + ")";
  return "NotUtf8 { offset: " + std::to_string(offset) + " }";
}

}  // namespace encoding

namespace {

// Fills the "{}" slots of a display template in order.
std::string fill(std::string_view templ, std::initializer_list<std::string_view> parts) {
  // The scan walks the template and writes to a separate string, so braces inside an inserted part
  // are not taken for a slot: "redis: {}" with the part "a{}b" gives "redis: a{}b".
  std::string out;
  auto part = parts.begin();
  for (std::size_t i = 0; i < templ.size(); ++i) {
    // A slot is both braces side by side, with a part left to put there. A lone brace is copied,
    // slots beyond the last part stay in the text as "{}", and surplus parts are dropped without
    // notice. The check on i + 1 keeps a template that ends in an opening brace from being read
    // past its end.
    if (templ[i] == '{' && i + 1 < templ.size() && templ[i + 1] == '}' && part != parts.end()) {
      out += *part++;
      // Together with the loop's own increment this steps over both braces.
      ++i;
    } else {
      out += templ[i];
    }
  }
  return out;
}

}  // namespace

// The parts listed for a shape go into the slots from left to right, so their order here must
// match the order of the slots in every row that uses the shape.
std::string PackageError::display() const {
  const ErrorVariantSpec& v = variant_spec();
  const Payload& p = payload_;
  switch (v.shape) {
    // Nothing is filled in for this shape: its templates are finished sentences, and a "{}" in one
    // would be shown literally.
    case PayloadShape::None: return std::string(v.display);
    case PayloadShape::Text: return fill(v.display, {p.text});
    case PayloadShape::Foreign:
    case PayloadShape::Nested: return fill(v.display, {p.foreign.message});
    // The temporary strings made in these lists live until the whole return expression is done, so
    // the views that fill() receives stay valid while it copies them.
    case PayloadShape::TooLarge: return fill(v.display, {p.text, std::to_string(p.number)});
    // An absent decode error becomes an empty part, so the fixed words of the message still come
    // out.
    case PayloadShape::Decode: return fill(v.display, {p.decode ? p.decode->display() : std::string()});
    case PayloadShape::TextAndDecode:
      return fill(v.display, {p.text, p.decode ? p.decode->display() : std::string()});
    case PayloadShape::TreeSitter: return fill(v.display, {p.nested ? p.nested->display() : std::string()});
  }
  // Reached only for a shape value that no case covers; the raw template is then the message.
  return std::string(v.display);
}

// Starts with the variant's name and appends the payload in a form that depends on the shape: a
// text gives roughly Plan("x"), and no payload gives the bare name. The kind's own name is not
// added, so Api errors of Redis and Kafka with equal texts print the same here and differ only in
// display().
std::string PackageError::debug() const {
  const ErrorVariantSpec& v = variant_spec();
  const Payload& p = payload_;
  std::string out(v.name);
  switch (v.shape) {
    case PayloadShape::None: break;
    case PayloadShape::Text: out += "(" + debug_quote(p.text) + ")"; break;
    case PayloadShape::Foreign:
    case PayloadShape::Nested: out += "(" + debug_quote(p.foreign.message) + ")"; break;
    case PayloadShape::TooLarge:
      // The number is labelled "limit" whatever it measures. The archive's Ratio variant shares
      // this shape, so its factor is printed under that label too.
      out += " { name: " + debug_quote(p.text) + ", limit: " + std::to_string(p.number) + " }";
      break;
    // The inner debug text is inserted without quotes, which keeps its structure readable: an
    // offset of 5 gives Name(NotUtf8 { offset: 5 }).
    case PayloadShape::Decode: out += "(" + (p.decode ? p.decode->debug() : std::string()) + ")"; break;
    case PayloadShape::TextAndDecode:
      out += "(" + debug_quote(p.text) + ", " + (p.decode ? p.decode->debug() : std::string()) + ")";
      break;
    case PayloadShape::TreeSitter: out += "(" + (p.nested ? p.nested->debug() : std::string()) + ")"; break;
  }
  return out;
}

// The pointer leads into this error's own payload or into that of the error it wraps, so a caller
// must not keep it longer than the error.
const ForeignError* PackageError::cause() const {
  const ErrorVariantSpec& v = variant_spec();
  // The row's flag is asked before the payload. A row marked false gives null even when it carries
  // another error, as the Nested rows and Maildir's Source do.
  if (!v.cause) return nullptr;
  if (v.shape == PayloadShape::Foreign) return &payload_.foreign;
  // A wrapped error of this system exposes its own cause.
  if (v.shape == PayloadShape::TreeSitter && payload_.nested) return payload_.nested->cause();
  // A row of any other shape ends here even with its flag set, and so does a wrapper that holds no
  // inner error.
  return nullptr;
}

// The columns are the name debug() prints, the display template, the payload shape and the flag
// cause() reads. A row carries no number, while the constructor gives the base only a number and
// this table, so the order of the rows has to stay in step with the enumerators used by the
// factories.
constexpr ErrorVariantSpec kRedisErrorVariants[] = {
    {"Api", "redis: {}", PayloadShape::Text, false},
    {"Target", "redis target: {} (expected redis://[USER:PASS@]HOST[:PORT][/DB])", PayloadShape::Text, false},
};
// Joins the rows to the kind's name. Like the table it is a constant with static storage, so an
// error can go on referring to it after the factory that made it has returned.
constexpr ErrorKindSpec kRedisErrorSpec{"RedisError", kRedisErrorVariants};

// The spec passed here is what sets one kind apart from another: the same variant number picks a
// Redis row with this spec and a Kafka row with Kafka's.
RedisError::RedisError(std::uint8_t variant, Payload payload) : PackageError(kRedisErrorSpec, variant, std::move(payload)) {}
// The text is taken by value and moved into the payload, so a caller that passes a temporary pays
// for no copy. It is stored whole, unlike the argument of target().
RedisError RedisError::api(std::string text) {
  Payload p;
  p.text = std::move(text);
  return RedisError(Api, std::move(p));
}
// Stores what excerpt() returns and not the argument itself, so display() and debug() both show
// the excerpt. The template adds the expected form of a target after it.
RedisError RedisError::target(std::string text) {
  Payload p;
  p.text = excerpt(text);
  return RedisError(Target, std::move(p));
}

// The brackets in the expected form are plain text. fill() looks only for "{}", so "[USER:PASS@]"
// reaches the user unchanged and reads as an optional part.
constexpr ErrorVariantSpec kArangoErrorVariants[] = {
    {"Api", "arangodb: {}", PayloadShape::Text, false},
    {"Target", "arangodb target: {} (expected arango://[USER:PASS@]HOST[:8529]/DB)", PayloadShape::Text, false},
};
constexpr ErrorKindSpec kArangoErrorSpec{"ArangoError", kArangoErrorVariants};

ArangoError::ArangoError(std::uint8_t variant, Payload payload) : PackageError(kArangoErrorSpec, variant, std::move(payload)) {}
ArangoError ArangoError::api(std::string text) {
  Payload p;
  p.text = std::move(text);
  return ArangoError(Api, std::move(p));
}
ArangoError ArangoError::target(std::string text) {
  Payload p;
  p.text = excerpt(text);
  return ArangoError(Target, std::move(p));
}

constexpr ErrorVariantSpec kNeo4jAdapterErrorVariants[] = {
    {"Api", "neo4j: {}", PayloadShape::Text, false},
    {"Target", "neo4j target: {} (expected neo4j://[USER:PASS@]HOST[:7474][/DBNAME][?key=PROP])", PayloadShape::Text, false},
};
constexpr ErrorKindSpec kNeo4jAdapterErrorSpec{"Neo4jAdapterError", kNeo4jAdapterErrorVariants};

Neo4jAdapterError::Neo4jAdapterError(std::uint8_t variant, Payload payload) : PackageError(kNeo4jAdapterErrorSpec, variant, std::move(payload)) {}
Neo4jAdapterError Neo4jAdapterError::api(std::string text) {
  Payload p;
  p.text = std::move(text);
  return Neo4jAdapterError(Api, std::move(p));
}
Neo4jAdapterError Neo4jAdapterError::target(std::string text) {
  Payload p;
  p.text = excerpt(text);
  return Neo4jAdapterError(Target, std::move(p));
}

// Scheme, port and options are fixed text, so each kind writes its hint out in full. This form has
// no database part where Neo4j's shows [/DBNAME]; changing the name alone would not turn one hint
// into the other.
constexpr ErrorVariantSpec kMemgraphErrorVariants[] = {
    {"Api", "memgraph: {}", PayloadShape::Text, false},
    {"Target", "memgraph target: {} (expected memgraph://[USER:PASS@]HOST[:7687][?key=PROP])", PayloadShape::Text, false},
};
constexpr ErrorKindSpec kMemgraphErrorSpec{"MemgraphError", kMemgraphErrorVariants};

MemgraphError::MemgraphError(std::uint8_t variant, Payload payload) : PackageError(kMemgraphErrorSpec, variant, std::move(payload)) {}
MemgraphError MemgraphError::api(std::string text) {
  Payload p;
  p.text = std::move(text);
  return MemgraphError(Api, std::move(p));
}
MemgraphError MemgraphError::target(std::string text) {
  Payload p;
  p.text = excerpt(text);
  return MemgraphError(Target, std::move(p));
}

// GRAPH stands outside the brackets, so the hint presents the graph name as required and the
// login, the port and the key as optional.
constexpr ErrorVariantSpec kFalkorErrorVariants[] = {
    {"Api", "falkordb: {}", PayloadShape::Text, false},
    {"Target", "falkordb target: {} (expected falkor://[USER:PASS@]HOST[:PORT]/GRAPH[?key=PROP])", PayloadShape::Text, false},
};
constexpr ErrorKindSpec kFalkorErrorSpec{"FalkorError", kFalkorErrorVariants};

FalkorError::FalkorError(std::uint8_t variant, Payload payload) : PackageError(kFalkorErrorSpec, variant, std::move(payload)) {}
FalkorError FalkorError::api(std::string text) {
  Payload p;
  p.text = std::move(text);
  return FalkorError(Api, std::move(p));
}
FalkorError FalkorError::target(std::string text) {
  Payload p;
  p.text = excerpt(text);
  return FalkorError(Target, std::move(p));
}

// The password has brackets of its own in [USER[:PASS]@], so the hint admits a user without a
// password. The Redis and Falkor hints show user and password only as a pair.
constexpr ErrorVariantSpec kAgeErrorVariants[] = {
    {"Api", "age: {}", PayloadShape::Text, false},
    {"Target", "age target: {} (expected age://[USER[:PASS]@]HOST[:PORT]/DB/GRAPH[?key=PROP])", PayloadShape::Text, false},
};
constexpr ErrorKindSpec kAgeErrorSpec{"AgeError", kAgeErrorVariants};

AgeError::AgeError(std::uint8_t variant, Payload payload) : PackageError(kAgeErrorSpec, variant, std::move(payload)) {}
AgeError AgeError::api(std::string text) {
  Payload p;
  p.text = std::move(text);
  return AgeError(Api, std::move(p));
}
AgeError AgeError::target(std::string text) {
  Payload p;
  p.text = excerpt(text);
  return AgeError(Target, std::move(p));
}

// The hint puts the options after a "#", where the Neo4j and Falkor hints use "?". The text before
// the "#" is a whole URL, which can then have a query part of its own.
constexpr ErrorVariantSpec kSparqlErrorVariants[] = {
    {"Api", "sparql: {}", PayloadShape::Text, false},
    {"Target", "sparql target: {} (expected sparql:URL[#limit=N&key=PRED&lang=L])", PayloadShape::Text, false},
};
constexpr ErrorKindSpec kSparqlErrorSpec{"SparqlError", kSparqlErrorVariants};

SparqlError::SparqlError(std::uint8_t variant, Payload payload) : PackageError(kSparqlErrorSpec, variant, std::move(payload)) {}
SparqlError SparqlError::api(std::string text) {
  Payload p;
  p.text = std::move(text);
  return SparqlError(Api, std::move(p));
}
SparqlError SparqlError::target(std::string text) {
  Payload p;
  p.text = excerpt(text);
  return SparqlError(Target, std::move(p));
}

// The prefix "gsheet" belongs to each template and is not added by display(), so a new row has to
// bring its own or its message will not say where it comes from.
constexpr ErrorVariantSpec kGsheetErrorVariants[] = {
    {"Api", "gsheet: {}", PayloadShape::Text, false},
    {"Target", "gsheet target: {} (expected gsheet://SPREADSHEET_ID[?key=APIKEY])", PayloadShape::Text, false},
};
constexpr ErrorKindSpec kGsheetErrorSpec{"GsheetError", kGsheetErrorVariants};

GsheetError::GsheetError(std::uint8_t variant, Payload payload) : PackageError(kGsheetErrorSpec, variant, std::move(payload)) {}
GsheetError GsheetError::api(std::string text) {
  Payload p;
  p.text = std::move(text);
  return GsheetError(Api, std::move(p));
}
GsheetError GsheetError::target(std::string text) {
  Payload p;
  p.text = excerpt(text);
  return GsheetError(Target, std::move(p));
}

// The ellipses are more than one byte each in UTF-8. fill() copies byte by byte, which is harmless
// here, because no byte of such a character can equal a brace.
constexpr ErrorVariantSpec kKafkaErrorVariants[] = {
    {"Api", "kafka: {}", PayloadShape::Text, false},
    {"Target", "kafka target: {} (expected kafka://HOST:PORT[,HOST:PORT…][?topics=…&from=…&until=…])", PayloadShape::Text, false},
};
constexpr ErrorKindSpec kKafkaErrorSpec{"KafkaError", kKafkaErrorVariants};

KafkaError::KafkaError(std::uint8_t variant, Payload payload) : PackageError(kKafkaErrorSpec, variant, std::move(payload)) {}
KafkaError KafkaError::api(std::string text) {
  Payload p;
  p.text = std::move(text);
  return KafkaError(Api, std::move(p));
}
KafkaError KafkaError::target(std::string text) {
  Payload p;
  p.text = excerpt(text);
  return KafkaError(Target, std::move(p));
}

// This hint shows DATABASE as a required part, while the otherwise similar Datastore hint has it
// in brackets. The two texts are not interchangeable.
constexpr ErrorVariantSpec kFirestoreErrorVariants[] = {
    {"Api", "firestore: {}", PayloadShape::Text, false},
    {"Target", "firestore target: {} (expected firestore://PROJECT/DATABASE[?account=EMAIL])", PayloadShape::Text, false},
};
constexpr ErrorKindSpec kFirestoreErrorSpec{"FirestoreError", kFirestoreErrorVariants};

FirestoreError::FirestoreError(std::uint8_t variant, Payload payload) : PackageError(kFirestoreErrorSpec, variant, std::move(payload)) {}
FirestoreError FirestoreError::api(std::string text) {
  Payload p;
  p.text = std::move(text);
  return FirestoreError(Api, std::move(p));
}
FirestoreError FirestoreError::target(std::string text) {
  Payload p;
  p.text = excerpt(text);
  return FirestoreError(Target, std::move(p));
}

constexpr ErrorVariantSpec kDatastoreErrorVariants[] = {
    {"Api", "datastore: {}", PayloadShape::Text, false},
    {"Target", "datastore target: {} (expected datastore://PROJECT[/DATABASE][?account=EMAIL])", PayloadShape::Text, false},
};
constexpr ErrorKindSpec kDatastoreErrorSpec{"DatastoreError", kDatastoreErrorVariants};

DatastoreError::DatastoreError(std::uint8_t variant, Payload payload) : PackageError(kDatastoreErrorSpec, variant, std::move(payload)) {}
DatastoreError DatastoreError::api(std::string text) {
  Payload p;
  p.text = std::move(text);
  return DatastoreError(Api, std::move(p));
}
DatastoreError DatastoreError::target(std::string text) {
  Payload p;
  p.text = excerpt(text);
  return DatastoreError(Target, std::move(p));
}

// The rows have different prefixes, "datadog" for Api and "ddlogs target" for Target, so a search
// of the output for one of them misses the other. The same split between service and adapter name
// is found in the Cfl, Cwl, Azl and Gcl tables.
constexpr ErrorVariantSpec kDdlErrorVariants[] = {
    {"Api", "datadog: {}", PayloadShape::Text, false},
    {"Target", "ddlogs target: {} (expected ddl:?since=1h&query=…&limit=N; a mount must be bounded — give it since= and/or limit=)", PayloadShape::Text, false},
};
constexpr ErrorKindSpec kDdlErrorSpec{"DdlError", kDdlErrorVariants};

DdlError::DdlError(std::uint8_t variant, Payload payload) : PackageError(kDdlErrorSpec, variant, std::move(payload)) {}
DdlError DdlError::api(std::string text) {
  Payload p;
  p.text = std::move(text);
  return DdlError(Api, std::move(p));
}
DdlError DdlError::target(std::string text) {
  Payload p;
  p.text = excerpt(text);
  return DdlError(Target, std::move(p));
}

// This hint calls since= mandatory, whereas those of Ddl, Cwl and Gcl accept since=, limit= or
// both. The table holds only the wording: if the rule for targets changes, the sentence must be
// changed by hand.
constexpr ErrorVariantSpec kCflErrorVariants[] = {
    {"Api", "cloudflare logs: {}", PayloadShape::Text, false},
    {"Target", "cflogs target: {} (expected cfl:ZONE_ID?since=1h&limit=N; Logpull wants a time range — since= is mandatory)", PayloadShape::Text, false},
};
constexpr ErrorKindSpec kCflErrorSpec{"CflError", kCflErrorVariants};

CflError::CflError(std::uint8_t variant, Payload payload) : PackageError(kCflErrorSpec, variant, std::move(payload)) {}
CflError CflError::api(std::string text) {
  Payload p;
  p.text = std::move(text);
  return CflError(Api, std::move(p));
}
CflError CflError::target(std::string text) {
  Payload p;
  p.text = excerpt(text);
  return CflError(Target, std::move(p));
}

// GROUP is in brackets, so "cwl:?since=1h", a target without a group, fits the form shown; the
// bound is what the sentence insists on.
constexpr ErrorVariantSpec kCwlErrorVariants[] = {
    {"Api", "cloudwatch: {}", PayloadShape::Text, false},
    {"Target", "cwlogs target: {} (expected cwl:[GROUP]?since=1h&filter=…&limit=N; a mount must be bounded — give it since= and/or limit=)", PayloadShape::Text, false},
};
constexpr ErrorKindSpec kCwlErrorSpec{"CwlError", kCwlErrorVariants};

CwlError::CwlError(std::uint8_t variant, Payload payload) : PackageError(kCwlErrorSpec, variant, std::move(payload)) {}
CwlError CwlError::api(std::string text) {
  Payload p;
  p.text = std::move(text);
  return CwlError(Api, std::move(p));
}
CwlError CwlError::target(std::string text) {
  Payload p;
  p.text = excerpt(text);
  return CwlError(Target, std::move(p));
}

// The hint makes two demands, a table and a bound. "azl:WORKSPACE?since=1h" meets only the second
// and so does not fit the form it describes.
constexpr ErrorVariantSpec kAzlErrorVariants[] = {
    {"Api", "azure monitor: {}", PayloadShape::Text, false},
    {"Target", "azlogs target: {} (expected azl:WORKSPACE?table=AppRequests&since=1h&limit=N; a mount must name its table(s) and be bounded — give it since= and/or limit=)", PayloadShape::Text, false},
};
constexpr ErrorKindSpec kAzlErrorSpec{"AzlError", kAzlErrorVariants};

AzlError::AzlError(std::uint8_t variant, Payload payload) : PackageError(kAzlErrorSpec, variant, std::move(payload)) {}
AzlError AzlError::api(std::string text) {
  Payload p;
  p.text = std::move(text);
  return AzlError(Api, std::move(p));
}
AzlError AzlError::target(std::string text) {
  Payload p;
  p.text = excerpt(text);
  return AzlError(Target, std::move(p));
}

// The third row has the None shape: its sentence is complete, is returned as written and has no
// slot to fill. The other two rows take a text.
constexpr ErrorVariantSpec kCosmosErrorVariants[] = {
    {"Api", "cosmos: {}", PayloadShape::Text, false},
    {"Target", "cosmos target: {} (expected cosmos://ACCOUNT/DATABASE[?endpoint=URL])", PayloadShape::Text, false},
    {"NoKey", "cosmos: AZURE_COSMOS_KEY is not set (the account's base64 key)", PayloadShape::None, false},
};
constexpr ErrorKindSpec kCosmosErrorSpec{"CosmosError", kCosmosErrorVariants};

CosmosError::CosmosError(std::uint8_t variant, Payload payload) : PackageError(kCosmosErrorSpec, variant, std::move(payload)) {}
CosmosError CosmosError::api(std::string text) {
  Payload p;
  p.text = std::move(text);
  return CosmosError(Api, std::move(p));
}
CosmosError CosmosError::target(std::string text) {
  Payload p;
  p.text = excerpt(text);
  return CosmosError(Target, std::move(p));
}
// The payload keeps its defaults, since the None shape reads nothing from it. It is built only
// because the constructor takes one.
CosmosError CosmosError::no_key() {
  Payload p;
  return CosmosError(NoKey, std::move(p));
}

// Api and Target need a text, but NoCredentials explains itself and lists the places where
// credentials may be set. Its debug text is the bare variant name.
constexpr ErrorVariantSpec kNeptuneErrorVariants[] = {
    {"Api", "neptune: {}", PayloadShape::Text, false},
    {"Target", "neptune target: {} (expected neptune://HOST[:8182][?region=…&key=PROP])", PayloadShape::Text, false},
    {"NoCredentials", "neptune: no credentials in the chain (set AWS_ACCESS_KEY_ID / AWS_SECRET_ACCESS_KEY or ~/.aws/credentials)", PayloadShape::None, false},
};
constexpr ErrorKindSpec kNeptuneErrorSpec{"NeptuneError", kNeptuneErrorVariants};

NeptuneError::NeptuneError(std::uint8_t variant, Payload payload) : PackageError(kNeptuneErrorSpec, variant, std::move(payload)) {}
NeptuneError NeptuneError::api(std::string text) {
  Payload p;
  p.text = std::move(text);
  return NeptuneError(Api, std::move(p));
}
NeptuneError NeptuneError::target(std::string text) {
  Payload p;
  p.text = excerpt(text);
  return NeptuneError(Target, std::move(p));
}
// Takes no argument, so nothing about the failed search for credentials is kept beyond the variant
// itself.
NeptuneError NeptuneError::no_credentials() {
  Payload p;
  return NeptuneError(NoCredentials, std::move(p));
}

// Apart from the prefix, the NoCredentials sentence is the same as Neptune's. They are separate
// literals, so a change to the advice has to be made in both.
constexpr ErrorVariantSpec kDynamodbErrorVariants[] = {
    {"Api", "dynamodb: {}", PayloadShape::Text, false},
    {"Target", "dynamodb target: {} (expected dynamodb://[REGION][?endpoint=URL])", PayloadShape::Text, false},
    {"NoCredentials", "dynamodb: no credentials in the chain (set AWS_ACCESS_KEY_ID / AWS_SECRET_ACCESS_KEY or ~/.aws/credentials)", PayloadShape::None, false},
};
constexpr ErrorKindSpec kDynamodbErrorSpec{"DynamodbError", kDynamodbErrorVariants};

DynamodbError::DynamodbError(std::uint8_t variant, Payload payload) : PackageError(kDynamodbErrorSpec, variant, std::move(payload)) {}
DynamodbError DynamodbError::api(std::string text) {
  Payload p;
  p.text = std::move(text);
  return DynamodbError(Api, std::move(p));
}
DynamodbError DynamodbError::target(std::string text) {
  Payload p;
  p.text = excerpt(text);
  return DynamodbError(Target, std::move(p));
}
DynamodbError DynamodbError::no_credentials() {
  Payload p;
  return DynamodbError(NoCredentials, std::move(p));
}

// Http and Api have the same template, so display() cannot tell them apart for equal messages.
// They differ in shape: Http keeps the foreign error and lets cause() return it, while Api has
// only a text and no cause.
constexpr ErrorVariantSpec kFirebaseErrorVariants[] = {
    {"Http", "firebase: {}", PayloadShape::Foreign, true},
    {"Api", "firebase: {}", PayloadShape::Text, false},
    {"Target", "firebase target: {} (expected firebase://HOST/BASE/PATH[?QUERY])", PayloadShape::Text, false},
};
constexpr ErrorKindSpec kFirebaseErrorSpec{"FirebaseError", kFirebaseErrorVariants};

FirebaseError::FirebaseError(std::uint8_t variant, Payload payload) : PackageError(kFirebaseErrorSpec, variant, std::move(payload)) {}
// The error is stored whole, not just its message, because cause() returns a pointer to this very
// object.
FirebaseError FirebaseError::http(ForeignError error) {
  Payload p;
  p.foreign = std::move(error);
  return FirebaseError(Http, std::move(p));
}
FirebaseError FirebaseError::api(std::string text) {
  Payload p;
  p.text = std::move(text);
  return FirebaseError(Api, std::move(p));
}
FirebaseError FirebaseError::target(std::string text) {
  Payload p;
  p.text = excerpt(text);
  return FirebaseError(Target, std::move(p));
}

// The first variant is called Gh, and its prefix is "gh" while Target's is "github target". In the
// hint the brackets are nested: a REPO can be given only with an OWNER, and "github:" alone also
// fits.
constexpr ErrorVariantSpec kGithubErrorVariants[] = {
    {"Gh", "gh: {}", PayloadShape::Text, false},
    {"Target", "github target: {} (expected github:[OWNER[/REPO]])", PayloadShape::Text, false},
};
constexpr ErrorKindSpec kGithubErrorSpec{"GithubError", kGithubErrorVariants};

GithubError::GithubError(std::uint8_t variant, Payload payload) : PackageError(kGithubErrorSpec, variant, std::move(payload)) {}
GithubError GithubError::gh(std::string text) {
  Payload p;
  p.text = std::move(text);
  return GithubError(Gh, std::move(p));
}
GithubError GithubError::target(std::string text) {
  Payload p;
  p.text = excerpt(text);
  return GithubError(Target, std::move(p));
}

// PATH is a single optional part here, so the hint covers "gitlab:" alone and, unlike the GitHub
// one, does not divide the path into owner and repository.
constexpr ErrorVariantSpec kGitlabErrorVariants[] = {
    {"Glab", "glab: {}", PayloadShape::Text, false},
    {"Target", "gitlab target: {} (expected gitlab:[PATH])", PayloadShape::Text, false},
};
constexpr ErrorKindSpec kGitlabErrorSpec{"GitlabError", kGitlabErrorVariants};

GitlabError::GitlabError(std::uint8_t variant, Payload payload) : PackageError(kGitlabErrorSpec, variant, std::move(payload)) {}
GitlabError GitlabError::glab(std::string text) {
  Payload p;
  p.text = std::move(text);
  return GitlabError(Glab, std::move(p));
}
GitlabError GitlabError::target(std::string text) {
  Payload p;
  p.text = excerpt(text);
  return GitlabError(Target, std::move(p));
}

// The hint spells out both accepted forms instead of using brackets: "k8s:" alone, or "k8s:"
// followed by a context.
constexpr ErrorVariantSpec kKubernetesErrorVariants[] = {
    {"Kubectl", "kubectl: {}", PayloadShape::Text, false},
    {"Target", "kubernetes target: {} (expected k8s: or k8s:CONTEXT)", PayloadShape::Text, false},
};
constexpr ErrorKindSpec kKubernetesErrorSpec{"KubernetesError", kKubernetesErrorVariants};

KubernetesError::KubernetesError(std::uint8_t variant, Payload payload) : PackageError(kKubernetesErrorSpec, variant, std::move(payload)) {}
KubernetesError KubernetesError::kubectl(std::string text) {
  Payload p;
  p.text = std::move(text);
  return KubernetesError(Kubectl, std::move(p));
}
KubernetesError KubernetesError::target(std::string text) {
  Payload p;
  p.text = excerpt(text);
  return KubernetesError(Target, std::move(p));
}

// PROJECT comes without brackets, so it reads as required, while Cwl's GROUP is optional. The
// demand for since= or limit= is worded as in the Ddl and Cwl hints.
constexpr ErrorVariantSpec kGclErrorVariants[] = {
    {"Gcloud", "gcloud: {}", PayloadShape::Text, false},
    {"Target", "gcplogs target: {} (expected gcl:PROJECT?since=1h&filter=…&limit=N; a mount must be bounded — give it since= and/or limit=)", PayloadShape::Text, false},
};
constexpr ErrorKindSpec kGclErrorSpec{"GclError", kGclErrorVariants};

GclError::GclError(std::uint8_t variant, Payload payload) : PackageError(kGclErrorSpec, variant, std::move(payload)) {}
GclError GclError::gcloud(std::string text) {
  Payload p;
  p.text = std::move(text);
  return GclError(Gcloud, std::move(p));
}
GclError GclError::target(std::string text) {
  Payload p;
  p.text = excerpt(text);
  return GclError(Target, std::move(p));
}

constexpr ErrorVariantSpec kImapErrorVariants[] = {
    {"Curl", "imap: {}", PayloadShape::Text, false},
    {"Target", "imap target: {} (expected imap[s]://HOST[:PORT][/FOLDER])", PayloadShape::Text, false},
};
constexpr ErrorKindSpec kImapErrorSpec{"ImapError", kImapErrorVariants};

ImapError::ImapError(std::uint8_t variant, Payload payload) : PackageError(kImapErrorSpec, variant, std::move(payload)) {}
ImapError ImapError::curl(std::string text) {
  Payload p;
  p.text = std::move(text);
  return ImapError(Curl, std::move(p));
}
ImapError ImapError::target(std::string text) {
  Payload p;
  p.text = excerpt(text);
  return ImapError(Target, std::move(p));
}

// Http has the Text shape and no cause here, although Firebase's variant of that name holds a
// foreign error. A caller that asks cause() for the underlying failure gets null for this kind.
constexpr ErrorVariantSpec kObjstoreErrorVariants[] = {
    {"Http", "objstore: {}", PayloadShape::Text, false},
    {"Target", "objstore target: {} (expected gs://BUCKET[/PREFIX], s3://BUCKET[/PREFIX], or az://ACCOUNT/CONTAINER[/PREFIX])", PayloadShape::Text, false},
};
constexpr ErrorKindSpec kObjstoreErrorSpec{"ObjstoreError", kObjstoreErrorVariants};

ObjstoreError::ObjstoreError(std::uint8_t variant, Payload payload) : PackageError(kObjstoreErrorSpec, variant, std::move(payload)) {}
ObjstoreError ObjstoreError::http(std::string text) {
  Payload p;
  p.text = std::move(text);
  return ObjstoreError(Http, std::move(p));
}
ObjstoreError ObjstoreError::target(std::string text) {
  Payload p;
  p.text = excerpt(text);
  return ObjstoreError(Target, std::move(p));
}

// Rows of five shapes share this table. TooLarge and Ratio both take a name and a number, and
// their templates place them in that order: "{}: … exceed {} bytes" and "{}: decompresses past {}
// times". Swapping the slots in a sentence would put the number where the name belongs.
constexpr ErrorVariantSpec kArchiveErrorVariants[] = {
    {"Io", "archive: {}", PayloadShape::Foreign, true},
    {"Zip", "archive: {}", PayloadShape::Foreign, true},
    {"Format", "archive: unrecognized format (expected zip, 7z, rar, chm, mhtml, or tar plain / gzip / xz / bzip2 / zstd)", PayloadShape::None, false},
    {"TooLarge", "archive: {}: the members read so far exceed {} bytes decompressed; this reading holds a tar or 7z archive in memory", PayloadShape::TooLarge, false},
    {"SevenZ", "archive: 7z: {}", PayloadShape::Text, false},
    {"Chm", "archive: chm: {}", PayloadShape::Text, false},
    {"Rar", "archive: rar: {}", PayloadShape::Text, false},
    {"RarUnavailable", "archive: a RAR archive needs the `rar` feature (the UnRAR library, under the UnRAR licence); this build reads zip, 7z, tar, chm and mhtml", PayloadShape::None, false},
    {"Undecoded", "archive: {} is not valid UTF-8 and declares no encoding; say it with ?encoding=LABEL", PayloadShape::Text, false},
    {"Name", "archive: entry name {}", PayloadShape::Decode, false},
    {"Ratio", "archive: {}: decompresses past {} times the compressed bytes read; refused as a decompression bomb", PayloadShape::TooLarge, false},
};
constexpr ErrorKindSpec kArchiveErrorSpec{"ArchiveError", kArchiveErrorVariants};

ArchiveError::ArchiveError(std::uint8_t variant, Payload payload) : PackageError(kArchiveErrorSpec, variant, std::move(payload)) {}
// Gives the same message as zip() for the same error, since both templates are "archive: {}". Only
// the variant, and with it the debug name, tells which of the two failed.
ArchiveError ArchiveError::io(ForeignError error) {
  Payload p;
  p.foreign = std::move(error);
  return ArchiveError(Io, std::move(p));
}
ArchiveError ArchiveError::zip(ForeignError error) {
  Payload p;
  p.foreign = std::move(error);
  return ArchiveError(Zip, std::move(p));
}
// The sentence lists the formats itself, so support for another one also means editing that
// literal; nothing is filled in here.
ArchiveError ArchiveError::format() {
  Payload p;
  return ArchiveError(Format, std::move(p));
}
ArchiveError ArchiveError::too_large(std::string name, std::uint64_t limit) {
  Payload p;
  // A member's name is the archive's text: quoted as an excerpt.
  p.text = excerpt(name);
  // display() prints the limit as a plain decimal number, so a limit of 1048576 reads "exceed
  // 1048576 bytes".
  p.number = limit;
  return ArchiveError(TooLarge, std::move(p));
}
ArchiveError ArchiveError::seven_z(std::string text) {
  Payload p;
  p.text = std::move(text);
  return ArchiveError(SevenZ, std::move(p));
}
ArchiveError ArchiveError::chm(std::string text) {
  Payload p;
  p.text = std::move(text);
  return ArchiveError(Chm, std::move(p));
}
ArchiveError ArchiveError::rar(std::string text) {
  Payload p;
  p.text = std::move(text);
  return ArchiveError(Rar, std::move(p));
}
ArchiveError ArchiveError::rar_unavailable() {
  Payload p;
  return ArchiveError(RarUnavailable, std::move(p));
}
// The text is stored as given, without the excerpt() that too_large() and ratio() apply to a
// member's name.
ArchiveError ArchiveError::undecoded(std::string text) {
  Payload p;
  p.text = std::move(text);
  return ArchiveError(Undecoded, std::move(p));
}
// The decode error supplies the rest of the sentence. At offset 5 with no known line it begins
// "archive: entry name not valid UTF-8 at byte 5". The row has no cause, so the inner error is
// reachable through the text only.
ArchiveError ArchiveError::name(encoding::TextDecodeError error) {
  Payload p;
  p.decode = std::move(error);
  return ArchiveError(Name, std::move(p));
}
// Shares the payload fields of too_large(), but the number is a factor: with 200 the message says
// "decompresses past 200 times the compressed bytes read".
ArchiveError ArchiveError::ratio(std::string name, std::uint64_t ratio) {
  Payload p;
  p.text = excerpt(name);
  p.number = ratio;
  return ArchiveError(Ratio, std::move(p));
}

// Source is the one row with the TextAndDecode shape. Its two slots are divided by a colon, so the
// text names what was being read and the decode error says what went wrong there.
constexpr ErrorVariantSpec kMaildirErrorVariants[] = {
    {"Io", "maildir: {}", PayloadShape::Foreign, true},
    {"Format", "maildir: {} is neither a Maildir (cur/ + new/) nor an mbox file", PayloadShape::Text, false},
    {"Source", "maildir: {}: {}", PayloadShape::TextAndDecode, false},
};
constexpr ErrorKindSpec kMaildirErrorSpec{"MaildirError", kMaildirErrorVariants};

MaildirError::MaildirError(std::uint8_t variant, Payload payload) : PackageError(kMaildirErrorSpec, variant, std::move(payload)) {}
MaildirError MaildirError::io(ForeignError error) {
  Payload p;
  p.foreign = std::move(error);
  return MaildirError(Io, std::move(p));
}
MaildirError MaildirError::format(std::string text) {
  Payload p;
  p.text = std::move(text);
  return MaildirError(Format, std::move(p));
}
// Both fields must be set, because display() reads both. cause() still gives null, since the row's
// flag is false and a decode error is not a ForeignError.
MaildirError MaildirError::source(std::string text, encoding::TextDecodeError error) {
  Payload p;
  p.text = std::move(text);
  p.decode = std::move(error);
  return MaildirError(Source, std::move(p));
}

// Postgres and Runtime both keep a foreign error with a cause, under different prefixes. Plan's
// prefix does not mention the database, so its message reads the same as that of the SQLite Plan
// row.
constexpr ErrorVariantSpec kPostgresErrorVariants[] = {
    {"Postgres", "postgres: {}", PayloadShape::Foreign, true},
    {"Plan", "pushdown plan: {}", PayloadShape::Text, false},
    {"Runtime", "postgres runtime: {}", PayloadShape::Foreign, true},
};
constexpr ErrorKindSpec kPostgresErrorSpec{"PostgresError", kPostgresErrorVariants};

PostgresError::PostgresError(std::uint8_t variant, Payload payload) : PackageError(kPostgresErrorSpec, variant, std::move(payload)) {}
PostgresError PostgresError::postgres(ForeignError error) {
  Payload p;
  p.foreign = std::move(error);
  return PostgresError(Postgres, std::move(p));
}
// A plan failure has a text only, so cause() gives null for it, unlike for the other two variants.
PostgresError PostgresError::plan(std::string text) {
  Payload p;
  p.text = std::move(text);
  return PostgresError(Plan, std::move(p));
}
PostgresError PostgresError::runtime(ForeignError error) {
  Payload p;
  p.foreign = std::move(error);
  return PostgresError(Runtime, std::move(p));
}

// Same division as in the Postgres table, without the Runtime row. To tell the two Plan errors
// apart a caller needs the error's kind, as neither display() nor debug() shows it.
constexpr ErrorVariantSpec kSqliteErrorVariants[] = {
    {"Sqlite", "sqlite: {}", PayloadShape::Foreign, true},
    {"Plan", "pushdown plan: {}", PayloadShape::Text, false},
};
constexpr ErrorKindSpec kSqliteErrorSpec{"SqliteError", kSqliteErrorVariants};

SqliteError::SqliteError(std::uint8_t variant, Payload payload) : PackageError(kSqliteErrorSpec, variant, std::move(payload)) {}
SqliteError SqliteError::sqlite(ForeignError error) {
  Payload p;
  p.foreign = std::move(error);
  return SqliteError(Sqlite, std::move(p));
}
SqliteError SqliteError::plan(std::string text) {
  Payload p;
  p.text = std::move(text);
  return SqliteError(Plan, std::move(p));
}

// One template serves both rows. An Io error has a cause to follow and a Protocol error has not,
// so the distinction is lost if only the message is kept.
constexpr ErrorVariantSpec kServeErrorVariants[] = {
    {"Io", "serve: {}", PayloadShape::Foreign, true},
    {"Protocol", "serve: {}", PayloadShape::Text, false},
};
constexpr ErrorKindSpec kServeErrorSpec{"ServeError", kServeErrorVariants};

ServeError::ServeError(std::uint8_t variant, Payload payload) : PackageError(kServeErrorSpec, variant, std::move(payload)) {}
ServeError ServeError::io(ForeignError error) {
  Payload p;
  p.foreign = std::move(error);
  return ServeError(Io, std::move(p));
}
ServeError ServeError::protocol(std::string text) {
  Payload p;
  p.text = std::move(text);
  return ServeError(Protocol, std::move(p));
}

// Spawn's template says "running git", which marks a failure to start the program, whereas Git
// carries a text after the plain prefix. Only Spawn has a cause.
constexpr ErrorVariantSpec kGitErrorVariants[] = {
    {"Git", "git: {}", PayloadShape::Text, false},
    {"Spawn", "git: running git: {}", PayloadShape::Foreign, true},
};
constexpr ErrorKindSpec kGitErrorSpec{"GitError", kGitErrorVariants};

GitError::GitError(std::uint8_t variant, Payload payload) : PackageError(kGitErrorSpec, variant, std::move(payload)) {}
GitError GitError::git(std::string text) {
  Payload p;
  p.text = std::move(text);
  return GitError(Git, std::move(p));
}
GitError GitError::spawn(ForeignError error) {
  Payload p;
  p.foreign = std::move(error);
  return GitError(Spawn, std::move(p));
}

// Three ways to fail with three payload rules: Ldap holds a foreign error and exposes it, Bind
// holds a text given whole, and Target holds an excerpt.
constexpr ErrorVariantSpec kLdapErrorVariants[] = {
    {"Ldap", "ldap: {}", PayloadShape::Foreign, true},
    {"Bind", "ldap: bind failed: {}", PayloadShape::Text, false},
    {"Target", "ldap target: {} (expected ldap://[USER:PASS@]HOST[:PORT]/BASE_DN)", PayloadShape::Text, false},
};
constexpr ErrorKindSpec kLdapErrorSpec{"LdapError", kLdapErrorVariants};

// The payload is moved a second time here, into the base, which is the part that display(),
// debug() and cause() read it from.
LdapError::LdapError(std::uint8_t variant, Payload payload) : PackageError(kLdapErrorSpec, variant, std::move(payload)) {}
LdapError LdapError::ldap(ForeignError error) {
  Payload p;
  p.foreign = std::move(error);
  return LdapError(Ldap, std::move(p));
}
LdapError LdapError::bind(std::string text) {
  Payload p;
  p.text = std::move(text);
  return LdapError(Bind, std::move(p));
}
LdapError LdapError::target(std::string text) {
  Payload p;
  p.text = excerpt(text);
  return LdapError(Target, std::move(p));
}

// This kind is used on its own and also inside CodeError, whose Backend variant shows these
// messages unchanged. A rewording here therefore alters what both kinds print.
constexpr ErrorVariantSpec kTreeSitterErrorVariants[] = {
    {"Io", "tree-sitter: {}", PayloadShape::Foreign, true},
    {"Language", "tree-sitter: no grammar for extension {}", PayloadShape::Text, false},
    {"Encoding", "tree-sitter: {}", PayloadShape::Text, false},
    {"Parse", "tree-sitter: parse produced no tree", PayloadShape::None, false},
};
constexpr ErrorKindSpec kTreeSitterErrorSpec{"TreeSitterError", kTreeSitterErrorVariants};

TreeSitterError::TreeSitterError(std::uint8_t variant, Payload payload) : PackageError(kTreeSitterErrorSpec, variant, std::move(payload)) {}
TreeSitterError TreeSitterError::io(ForeignError error) {
  Payload p;
  p.foreign = std::move(error);
  return TreeSitterError(Io, std::move(p));
}
TreeSitterError TreeSitterError::language(std::string text) {
  Payload p;
  p.text = std::move(text);
  return TreeSitterError(Language, std::move(p));
}
TreeSitterError TreeSitterError::encoding(std::string text) {
  Payload p;
  p.text = std::move(text);
  return TreeSitterError(Encoding, std::move(p));
}
// No detail is taken: the variant stands for a parse that gave no tree, and its fixed sentence
// says so.
TreeSitterError TreeSitterError::parse() {
  Payload p;
  return TreeSitterError(Parse, std::move(p));
}

// Backend's template is a bare slot, so the message keeps the "tree-sitter:" prefix of the inner
// error and gets no "code:" in front. The list of extensions in the Language row is literal text
// and has to be updated along with the set of languages.
constexpr ErrorVariantSpec kCodeErrorVariants[] = {
    {"Io", "code: {}", PayloadShape::Foreign, true},
    {"Language", "code: the code model has no reading for extension {} (rs, py, js, mjs, cjs, jsx, c, h)", PayloadShape::Text, false},
    {"Backend", "{}", PayloadShape::TreeSitter, true},
    {"Encoding", "code: {}", PayloadShape::Text, false},
};
constexpr ErrorKindSpec kCodeErrorSpec{"CodeError", kCodeErrorVariants};

CodeError::CodeError(std::uint8_t variant, Payload payload) : PackageError(kCodeErrorSpec, variant, std::move(payload)) {}
CodeError CodeError::io(ForeignError error) {
  Payload p;
  p.foreign = std::move(error);
  return CodeError(Io, std::move(p));
}
CodeError CodeError::language(std::string text) {
  Payload p;
  p.text = std::move(text);
  return CodeError(Language, std::move(p));
}
// Wrapping TreeSitterError::language("x") gives the display text "tree-sitter: no grammar for
// extension x" and a null cause. Wrapping an io() error gives a cause, because the inner row has
// its flag set; the flag on Backend alone is not enough.
CodeError CodeError::backend(TreeSitterError error) {
  Payload p;
  // The inner error is held as const behind a shared pointer, so copies of the pointer refer to
  // one object that none of them can change.
  p.nested = std::make_shared<const TreeSitterError>(std::move(error));
  return CodeError(Backend, std::move(p));
}
CodeError CodeError::encoding(std::string text) {
  Payload p;
  p.text = std::move(text);
  return CodeError(Encoding, std::move(p));
}

// A single variant: whatever the foreign error says is introduced as "not a PDF". The original
// error stays available through cause().
constexpr ErrorVariantSpec kPdfErrorVariants[] = {
    {"Parse", "not a PDF: {}", PayloadShape::Foreign, true},
};
constexpr ErrorKindSpec kPdfErrorSpec{"PdfError", kPdfErrorVariants};

PdfError::PdfError(std::uint8_t variant, Payload payload) : PackageError(kPdfErrorSpec, variant, std::move(payload)) {}
PdfError PdfError::parse(ForeignError error) {
  Payload p;
  p.foreign = std::move(error);
  return PdfError(Parse, std::move(p));
}

// The text view's message says itself whether the file is no PDF or a PDF
// refused by a bound it passes.
constexpr ErrorVariantSpec kPdfTextErrorVariants[] = {
    {"Parse", "{}", PayloadShape::Foreign, true},
};
// A kind of its own beside PdfError, so that the same variant name, Parse, can have a template
// without the fixed "not a PDF" claim.
constexpr ErrorKindSpec kPdfTextErrorSpec{"PdfTextError", kPdfTextErrorVariants};

PdfTextError::PdfTextError(std::uint8_t variant, Payload payload) : PackageError(kPdfTextErrorSpec, variant, std::move(payload)) {}
PdfTextError PdfTextError::parse(ForeignError error) {
  Payload p;
  p.foreign = std::move(error);
  return PdfTextError(Parse, std::move(p));
}

// Io's template is only "reading {}", so the foreign message has to begin with the thing that was
// read: "a.djvu: denied" gives "reading a.djvu: denied". Parse states the format problem itself
// and has no cause.
constexpr ErrorVariantSpec kDjvuTextErrorVariants[] = {
    {"Io", "reading {}", PayloadShape::Foreign, true},
    {"Parse", "not a DjVu document: {}", PayloadShape::Text, false},
};
constexpr ErrorKindSpec kDjvuTextErrorSpec{"DjvuTextError", kDjvuTextErrorVariants};

DjvuTextError::DjvuTextError(std::uint8_t variant, Payload payload) : PackageError(kDjvuTextErrorSpec, variant, std::move(payload)) {}
DjvuTextError DjvuTextError::io(ForeignError error) {
  Payload p;
  p.foreign = std::move(error);
  return DjvuTextError(Io, std::move(p));
}
DjvuTextError DjvuTextError::parse(std::string text) {
  Payload p;
  p.text = std::move(text);
  return DjvuTextError(Parse, std::move(p));
}

// Both rows say "not an OFD package". Zip is for a failure that comes with a foreign error and
// exposes it; Malformed is for one described by a text alone.
constexpr ErrorVariantSpec kOfdTextErrorVariants[] = {
    {"Zip", "not an OFD package: {}", PayloadShape::Foreign, true},
    {"Malformed", "not an OFD package: {}", PayloadShape::Text, false},
};
constexpr ErrorKindSpec kOfdTextErrorSpec{"OfdTextError", kOfdTextErrorVariants};

OfdTextError::OfdTextError(std::uint8_t variant, Payload payload) : PackageError(kOfdTextErrorSpec, variant, std::move(payload)) {}
OfdTextError OfdTextError::zip(ForeignError error) {
  Payload p;
  p.foreign = std::move(error);
  return OfdTextError(Zip, std::move(p));
}
OfdTextError OfdTextError::malformed(std::string text) {
  Payload p;
  p.text = std::move(text);
  return OfdTextError(Malformed, std::move(p));
}

// The Nested shape prints the foreign message just as Foreign does, but cause() does not return
// it. With the flag false and the bare slot, the wrapped message stands as the whole error and not
// as the reason for another.
constexpr ErrorVariantSpec kPeltaAdapterErrorVariants[] = {
    {"Pelta", "{}", PayloadShape::Nested, false},
    {"NotADocument", "input is a pelta dialektos definition, not a document", PayloadShape::None, false},
};
constexpr ErrorKindSpec kPeltaAdapterErrorSpec{"PeltaAdapterError", kPeltaAdapterErrorVariants};

PeltaAdapterError::PeltaAdapterError(std::uint8_t variant, Payload payload) : PackageError(kPeltaAdapterErrorSpec, variant, std::move(payload)) {}
PeltaAdapterError PeltaAdapterError::pelta(ForeignError error) {
  Payload p;
  p.foreign = std::move(error);
  return PeltaAdapterError(Pelta, std::move(p));
}
PeltaAdapterError PeltaAdapterError::not_a_document() {
  Payload p;
  return PeltaAdapterError(NotADocument, std::move(p));
}

// Pelta and Io have the same bare slot and print alike. Io is Foreign with its flag set, so
// cause() returns its error, while for Pelta it gives null. The first two rows repeat those of
// PeltaAdapterError and must be changed together with them if the wording is to stay the same.
constexpr ErrorVariantSpec kKoineErrorVariants[] = {
    {"Pelta", "{}", PayloadShape::Nested, false},
    {"NotADocument", "input is a pelta dialektos definition, not a document", PayloadShape::None, false},
    {"Io", "{}", PayloadShape::Foreign, true},
    {"UnknownFormat", "unknown koine format {} — known: md, html, rst, org, djot, tei, docbook, jats, usx, osis, pld", PayloadShape::Text, false},
};
constexpr ErrorKindSpec kKoineErrorSpec{"KoineError", kKoineErrorVariants};

KoineError::KoineError(std::uint8_t variant, Payload payload) : PackageError(kKoineErrorSpec, variant, std::move(payload)) {}
// The error is kept in the same payload field that io() uses; the variant passed on the last line
// is the only difference between the two.
KoineError KoineError::pelta(ForeignError error) {
  Payload p;
  p.foreign = std::move(error);
  return KoineError(Pelta, std::move(p));
}
KoineError KoineError::not_a_document() {
  Payload p;
  return KoineError(NotADocument, std::move(p));
}
KoineError KoineError::io(ForeignError error) {
  Payload p;
  p.foreign = std::move(error);
  return KoineError(Io, std::move(p));
}
// The rejected name is stored whole and followed by the list of known formats. That list is part
// of the literal, so a new format has to be added there by hand.
KoineError KoineError::unknown_format(std::string text) {
  Payload p;
  p.text = std::move(text);
  return KoineError(UnknownFormat, std::move(p));
}

// One kind serves two file formats, and the variant decides the prefix: Workbook gives "xlsx:" and
// OpenDocument gives "ods:". Both hold a text only, so this kind has no cause to offer.
constexpr ErrorVariantSpec kXlsxErrorVariants[] = {
    {"Workbook", "xlsx: {}", PayloadShape::Text, false},
    {"OpenDocument", "ods: {}", PayloadShape::Text, false},
};
constexpr ErrorKindSpec kXlsxErrorSpec{"XlsxError", kXlsxErrorVariants};

XlsxError::XlsxError(std::uint8_t variant, Payload payload) : PackageError(kXlsxErrorSpec, variant, std::move(payload)) {}
XlsxError XlsxError::workbook(std::string text) {
  Payload p;
  p.text = std::move(text);
  return XlsxError(Workbook, std::move(p));
}
XlsxError XlsxError::open_document(std::string text) {
  Payload p;
  p.text = std::move(text);
  return XlsxError(OpenDocument, std::move(p));
}
}  // namespace vesko
