// The client libraries of servers (libcurl, libpq, libldap and liblber),
// OpenSSL, libarchive (7z and RAR) and the stemmers are loaded on
// first use rather than when the module is imported: together with what they
// pull in (TLS, Kerberos, SASL, XML) they cost an import some 10 ms and
// 11 MiB that most sessions never need. So are the C libraries of single
// formats (SQLite, cmark-gfm, PCRE2, YAML, CHM and the decompressors): each
// shared object loaded costs an import about 0.1 ms however little of it
// is used, some 2 ms for the thirteen. Each function the packages call is
// defined here and forwards to the real one, found by dlopen of the library
// the build linked against (its soname comes from the build) and dlsym on
// the first call. The module links with --as-needed, so these definitions
// leave the libraries out of its dependencies. A library that cannot be
// loaded makes each function fail as the library itself fails when it
// cannot start: no handle, an error code, a message saying so.

#define CURL_DISABLE_TYPECHECK 1      // curl_easy_setopt is defined here, not checked
// Has to stand before the OpenSSL includes, because their headers test it while declaring the
// functions. A forwarder names its function in decltype(&::name), and naming a deprecated one such
// as SHA256_Init would draw a warning even though it is called only through a pointer.
#define OPENSSL_SUPPRESS_DEPRECATED 1  // the SHA256_* calls are forwarded, not made here
#include <archive.h>
#include <archive_entry.h>
#include <curl/curl.h>
#include <dlfcn.h>
#include <lber.h>
#include <ldap.h>
#include <libpq-fe.h>
#include <libstemmer.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

// pcre2.h reads this when it is included, so it comes first. It makes the generic type names mean
// the 8-bit ones: pcre2_code below is pcre2_code_8, and a code unit is one byte. The function
// names are still written with their _8 suffix, since the forwarding macros turn the name as
// written into the string given to dlsym, and the library exports pcre2_match_8, not pcre2_match.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <bzlib.h>
#include <chm_lib.h>
#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>
#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#include <lz4frame.h>
#include <lzma.h>
#include <pcre2.h>
#include <snappy-c.h>
#include <sqlite3.h>
#include <yaml.h>
#include <zlib.h>
#include <zstd.h>
#include <zstd_errors.h>

#include "lazy_libs.hpp"

#include <atomic>
#include <cstdarg>
#include <cstring>
#include <mutex>
#include <string>

namespace {

// The load state of one shared library. It goes from not loaded to loaded once and never back:
// nothing here calls dlclose or resets the handle, which is what lets each forwarder keep a
// function address for the rest of the process. A failed load leaves the state at not loaded. The
// mutex and the atomic make the type uncopyable, so it is passed by reference.
struct LazyLibrary {
  // Being constexpr, the constructor lets the objects below be initialised statically, before any
  // dynamic initialiser runs, so a forwarder reached from another file's static initialiser finds
  // a usable mutex and a null handle. The name is kept as a pointer, not copied, and has to
  // outlive the object, as a string literal does.
  explicit constexpr LazyLibrary(const char* name) : soname(name) {}
  // Given to dlopen as it stands and also used in the failure message. A name without a slash
  // makes the loader go through its usual search for libraries.
  const char* soname;
  // Held for the whole of a load and for every access to the failure text. Each library has its
  // own, so a slow load of one does not hold up the first use of another.
  std::mutex mutex;
  // Null until a load succeeds. It is read without the mutex on the fast path, hence atomic;
  // writes happen only under the mutex.
  std::atomic<void*> handle{nullptr};
  // Why the last load failed, read under the mutex.
  std::string failure;
};

// Defining these objects loads nothing; the first forwarder that needs a library does. The object
// a forwarder names must be the library that exports the function, or one that depends on it,
// because dlsym looks only there. A wrong choice still compiles and then shows at run time as a
// function that fails as if its library were missing.
LazyLibrary curl_library{VESKO_SONAME_CURL};
LazyLibrary pq_library{VESKO_SONAME_PQ};
LazyLibrary ldap_library{VESKO_SONAME_LDAP};
// Kept apart from libldap because the ber_ functions are exported by liblber. Objects cross
// between the two: ldap_get_dn_ber hands out a BerElement that ber_free releases. That works
// because the loader keeps one copy of a soname in a namespace, so this handle and libldap's own
// dependency are the same liblber, provided both sonames come from the same OpenLDAP.
LazyLibrary lber_library{VESKO_SONAME_LBER};
LazyLibrary archive_library{VESKO_SONAME_ARCHIVE};
LazyLibrary ssl_library{VESKO_SONAME_SSL};
// libssl depends on libcrypto, and objects pass from one to the other: an X509_STORE made through
// this handle goes to SSL_CTX_set1_cert_store in libssl. Both sonames therefore have to belong to
// the same OpenSSL, so that libssl's dependency and this handle are one copy of the library.
LazyLibrary crypto_library{VESKO_SONAME_CRYPTO};
LazyLibrary stemmer_library{VESKO_SONAME_STEMMER};
LazyLibrary sqlite_library{VESKO_SONAME_SQLITE};
LazyLibrary cmark_library{VESKO_SONAME_CMARK};
// Works on top of the core library: cmark_gfm_core_extensions_ensure_registered, found here,
// registers the extensions that cmark_find_syntax_extension, found in the core library, then looks
// up. The registration has to come first, and both handles must share one copy of the core for it
// to be seen.
LazyLibrary cmark_extensions_library{VESKO_SONAME_CMARK_EXTENSIONS};
LazyLibrary pcre2_library{VESKO_SONAME_PCRE2};
LazyLibrary yaml_library{VESKO_SONAME_YAML};
LazyLibrary chm_library{VESKO_SONAME_CHM};
LazyLibrary zlib_library{VESKO_SONAME_ZLIB};
LazyLibrary bz2_library{VESKO_SONAME_BZ2};
LazyLibrary lzma_library{VESKO_SONAME_LZMA};
LazyLibrary zstd_library{VESKO_SONAME_ZSTD};
LazyLibrary lz4_library{VESKO_SONAME_LZ4};
LazyLibrary snappy_library{VESKO_SONAME_SNAPPY};
LazyLibrary isal_library{VESKO_SONAME_ISAL};

// The library's handle, loaded now if it is not yet: a failed load is tried
// again on the next call, since what failed it (the process out of
// descriptors or address space) may have passed.
void* library_handle(LazyLibrary& library, std::string* why = nullptr) {
  // The usual path once the library is loaded: one atomic read and no lock. The acquire pairs with
  // the release store at the end of a load, so a thread that sees the handle also sees the
  // finished work of the thread that loaded it.
  if (void* handle = library.handle.load(std::memory_order_acquire)) return handle;
  // The lock stays held across dlopen, so threads that meet an unloaded library together wait for
  // a single load instead of each starting one. The library's own initialisers run inside that
  // call and so must not come back here for the same library, since the mutex is not recursive.
  std::lock_guard lock(library.mutex);
  // Checked again because another thread may have finished the load while this one waited for the
  // mutex. Relaxed order is enough here, as taking the mutex already makes that thread's writes
  // visible.
  if (void* handle = library.handle.load(std::memory_order_relaxed)) return handle;
  // RTLD_NOW resolves the library's function references at once, so an unresolvable one makes the
  // load fail here, where it can be reported, instead of ending the process at some later call.
  // RTLD_LOCAL keeps the library's names out of the scope used to resolve later objects; they
  // repeat the names defined in this module, and are reached through the handle alone.
  void* handle = dlopen(library.soname, RTLD_NOW | RTLD_LOCAL);
  // Nothing is stored in the handle on this path, so the library still counts as not loaded and
  // the next caller goes through dlopen again.
  if (handle == nullptr) {
    // dlerror clears its message as it returns it, so a second call would give null. The result is
    // therefore taken once and kept, then tested and used from the variable.
    const char* reason = dlerror();
    // Copied into a string at once because the loader owns the text and may overwrite it at the
    // next dl call. The null test is needed since a std::string cannot be assigned from a null
    // pointer.
    library.failure = reason != nullptr ? reason : "no reason given";
    // The loader's text names the file first; the message names it once.
    const std::string lead = std::string(library.soname) + ": ";
    // With the soname libfoo.so.1 the lead is 13 characters, so "libfoo.so.1: cannot open shared
    // object file" is cut to "cannot open shared object file", and the message reads "libfoo.so.1
    // could not be loaded: cannot open shared object file". When the text begins with another
    // file, as for a missing dependency libbar.so.2, it does not match the lead and stays whole,
    // so the message names both files.
    if (library.failure.starts_with(lead)) library.failure.erase(0, lead.size());
    // The caller's string is written only on failure; on success it keeps whatever it held, so the
    // returned handle is the thing to test. The forwarders pass no string, which is why null is
    // allowed. The message is built while the mutex is held, because another thread's failed load
    // could replace the failure text.
    if (why != nullptr) *why = std::string(library.soname) + " could not be loaded: " + library.failure;
    return nullptr;
  }
  // Published last, after the load has finished, because from this store on other threads skip the
  // mutex and use the handle directly.
  library.handle.store(handle, std::memory_order_release);
  return handle;
}

// Null has two causes that callers cannot tell apart: the library did not load, or it loaded but
// has no such symbol, as an older build of it may lack a newer function. Either way the forwarder
// gives its failure value.
void* find_symbol(LazyLibrary& library, const char* name) {
  // No reason string is passed, so the loader's explanation does not reach the caller of a
  // forwarder. Code that wants to show it asks load_lazy_library first.
  void* handle = library_handle(library);
  // Looking through the handle searches that library and its dependencies, not the global scope.
  // This matters because the forwarder asking for the address has the very same name: a global
  // lookup could find the forwarder itself, which would then call itself without end.
  return handle == nullptr ? nullptr : dlsym(handle, name);
}

// The real function, looked up until found; null while the library is missing.
template <class F>
F real(std::atomic<void*>& slot, LazyLibrary& library, const char* name) {
  // The slot belongs to one function and is separate from the library's handle, so after the first
  // successful lookup a call costs this one atomic read and an indirect call, with no lock and no
  // dlsym. The acquire pairs with the release store below, for a thread that uses an address found
  // by another.
  void* f = slot.load(std::memory_order_acquire);
  if (f == nullptr) {
    // Two threads may both get here for the same function. No lock is needed, since both lookups
    // give the same address and storing it twice changes nothing.
    f = find_symbol(library, name);
    // Only a found address is kept. While the library is missing, the slot stays null and each
    // call tries the load again, so a forwarder may fail on one call and reach the real function
    // on the next. Failure values therefore have to make sense to the real library's functions
    // too, and not only to the other forwarders.
    if (f != nullptr) slot.store(f, std::memory_order_release);
  }
  // POSIX lets the address from dlsym be turned into a function pointer. Nothing checks at run
  // time that F fits the function found; the type comes from the header the module was built with,
  // so the loaded library has to keep the same ABI.
  return reinterpret_cast<F>(f);
}

// These texts stand in for what the libraries' own error functions return. Those return pointers
// the caller does not free, and literals keep to that: they last for the whole process and need no
// library to release them.
constexpr const char* kNoCurl = "libcurl could not be loaded";
constexpr const char* kNoSqlite = "libsqlite3 could not be loaded";
// Unlike the neighbouring texts this one is copied into a buffer of the caller's, because PCRE2
// writes its error messages instead of returning a pointer to them.
constexpr const char* kNoPcre2 = "libpcre2-8 could not be loaded";
constexpr const char* kNoZstd = "libzstd could not be loaded";
constexpr const char* kNoLz4 = "liblz4 could not be loaded";
// LZ4F reports errors as small negative numbers cast to size_t, so -1 becomes the largest size_t
// value. The real LZ4F_isError takes it for an error as well, which matters if the library loads
// between the failed call and the check.
constexpr std::size_t kLz4Failed = static_cast<std::size_t>(-1);  // the library's generic error code

}  // namespace

// One forwarding definition: the real function's type is the declaration's.
#define VESKO_FORWARD(library, name, failed, params, args)                   \
  params {                                                                     \
    static std::atomic<void*> slot{nullptr};                                  \
    const auto f = real<decltype(&::name)>(slot, library, #name);             \
    if (f == nullptr) return failed;                                           \
    return f args;                                                             \
  }
// The form for functions without a result. With the library missing the call does nothing and
// writes nothing through its arguments, so a caller learns of the failure only from a neighbouring
// function that returns a value. The args parameter carries its own parentheses: for
// curl_easy_cleanup it is (curl), and "f args" becomes f(curl). Each use defines its own static
// slot, which starts as a constant null and so needs no initialisation guard at each call.
#define VESKO_FORWARD_VOID(library, name, params, args)                      \
  params {                                                                     \
    static std::atomic<void*> slot{nullptr};                                  \
    const auto f = real<decltype(&::name)>(slot, library, #name);             \
    if (f != nullptr) f args;                                                  \
  }

extern "C" {

// libcurl.
VESKO_FORWARD(curl_library, curl_global_init, CURLE_FAILED_INIT, CURLcode curl_global_init(long flags), (flags))
VESKO_FORWARD(curl_library, curl_easy_init, nullptr, CURL* curl_easy_init(void), ())
VESKO_FORWARD_VOID(curl_library, curl_easy_cleanup, void curl_easy_cleanup(CURL* curl), (curl))
VESKO_FORWARD_VOID(curl_library, curl_easy_reset, void curl_easy_reset(CURL* curl), (curl))
VESKO_FORWARD(curl_library, curl_easy_perform, CURLE_FAILED_INIT, CURLcode curl_easy_perform(CURL* curl), (curl))
VESKO_FORWARD(curl_library, curl_easy_send, CURLE_FAILED_INIT,
              CURLcode curl_easy_send(CURL* curl, const void* buffer, size_t length, size_t* sent),
              (curl, buffer, length, sent))
VESKO_FORWARD(curl_library, curl_easy_recv, CURLE_FAILED_INIT,
              CURLcode curl_easy_recv(CURL* curl, void* buffer, size_t length, size_t* received),
              (curl, buffer, length, received))
VESKO_FORWARD(curl_library, curl_easy_strerror, kNoCurl, const char* curl_easy_strerror(CURLcode code), (code))
VESKO_FORWARD_VOID(curl_library, curl_free, void curl_free(void* p), (p))
VESKO_FORWARD(curl_library, curl_slist_append, nullptr,
              struct curl_slist* curl_slist_append(struct curl_slist* list, const char* data), (list, data))
VESKO_FORWARD_VOID(curl_library, curl_slist_free_all, void curl_slist_free_all(struct curl_slist* list), (list))
VESKO_FORWARD(curl_library, curl_url, nullptr, CURLU* curl_url(void), ())
VESKO_FORWARD_VOID(curl_library, curl_url_cleanup, void curl_url_cleanup(CURLU* handle), (handle))
VESKO_FORWARD(curl_library, curl_url_get, CURLUE_OUT_OF_MEMORY,
              CURLUcode curl_url_get(CURLU* handle, CURLUPart what, char** part, unsigned int flags),
              (handle, what, part, flags))
VESKO_FORWARD(curl_library, curl_url_set, CURLUE_OUT_OF_MEMORY,
              CURLUcode curl_url_set(CURLU* handle, CURLUPart what, const char* part, unsigned int flags),
              (handle, what, part, flags))
VESKO_FORWARD(curl_library, curl_url_strerror, kNoCurl, const char* curl_url_strerror(CURLUcode code), (code))

// The two variadic calls take one argument after the option, whose type the
// option's number says, as libcurl itself reads it.
CURLcode curl_easy_setopt(CURL* curl, CURLoption option, ...) {
  // Written out because the forwarding macros pass a fixed list of arguments, while C++ has no way
  // to hand an unread "..." on to another variadic function. The one argument has to be read here
  // with its exact type and passed again.
  static std::atomic<void*> slot{nullptr};
  const auto f = real<decltype(&::curl_easy_setopt)>(slot, curl_library, "curl_easy_setopt");
  // Leaves before va_start, so there is no argument list to end on this path.
  if (f == nullptr) return CURLE_FAILED_INIT;
  va_list ap;
  va_start(ap, option);
  CURLcode done;
  // libcurl builds an option's number from a base for its argument type plus an index, the bases
  // being 0 for long, 10000 for object pointers, 20000 for function pointers, 30000 for curl_off_t
  // and 40000 for blobs. The tests go upwards, so each one relies on those before it.
  // CURLOPT_TIMEOUT is 13 and is read as a long; CURLOPT_URL is 10002 and fails this test but
  // passes the next, so it is read as a pointer.
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    // Callers must really pass a long, writing 1L and not 1. An int is not widened to long when
    // passed through "...", and reading it as one is undefined.
    done = f(curl, option, va_arg(ap, long));
  } else if (option < CURLOPTTYPE_OFF_T) {
    // This range takes in two bases, 10000 and 20000, so CURLOPT_WRITEFUNCTION at 20011 comes
    // through here like CURLOPT_URL. Reading a function pointer as void* relies on the platform
    // giving both the same size and the same way of being passed, as POSIX systems do.
    done = f(curl, option, va_arg(ap, void*));  // object and function pointers alike
  } else if (option < CURLOPTTYPE_BLOB) {
    // Kept apart from the long case because curl_off_t is 64 bits wide even where long has only
    // 32. There, reading a long would take half of the value. CURLOPT_INFILESIZE_LARGE, at 30115,
    // is one of these.
    done = f(curl, option, va_arg(ap, curl_off_t));
  } else {
    // Options from 40000 up take a pointer to a struct curl_blob, again passed as void*. They need
    // a branch of their own only because the curl_off_t range lies between them and the other
    // pointers.
    done = f(curl, option, va_arg(ap, void*));
  }
  // Each branch stores its result in done instead of returning, so that every path that ran
  // va_start also ends the list here.
  va_end(ap);
  return done;
}

// Needs no choice by type, unlike curl_easy_setopt: whatever the kind of information, the argument
// is a pointer to where the result goes, for example long* or char**. The real function works out
// the pointed-to type from the info number. When the library is missing nothing is written there,
// so the caller has to check the code before reading its variable.
CURLcode curl_easy_getinfo(CURL* curl, CURLINFO info, ...) {
  static std::atomic<void*> slot{nullptr};
  const auto f = real<decltype(&::curl_easy_getinfo)>(slot, curl_library, "curl_easy_getinfo");
  if (f == nullptr) return CURLE_FAILED_INIT;
  va_list ap;
  va_start(ap, info);
  void* out = va_arg(ap, void*);
  // The list can be ended before the call because the only argument has already been copied out of
  // it.
  va_end(ap);
  return f(curl, info, out);
}

// libpq.
VESKO_FORWARD(pq_library, PQconnectStart, nullptr, PGconn* PQconnectStart(const char* conninfo), (conninfo))
VESKO_FORWARD(pq_library, PQconnectPoll, PGRES_POLLING_FAILED, PostgresPollingStatusType PQconnectPoll(PGconn* conn),
              (conn))
VESKO_FORWARD(pq_library, PQconninfoParse, nullptr, PQconninfoOption* PQconninfoParse(const char* conninfo, char** errmsg),
              (conninfo, errmsg))
VESKO_FORWARD_VOID(pq_library, PQconninfoFree, void PQconninfoFree(PQconninfoOption* options), (options))
VESKO_FORWARD(pq_library, PQconnectionNeedsPassword, 0, int PQconnectionNeedsPassword(const PGconn* conn), (conn))
VESKO_FORWARD(pq_library, PQstatus, CONNECTION_BAD, ConnStatusType PQstatus(const PGconn* conn), (conn))
VESKO_FORWARD(pq_library, PQerrorMessage, const_cast<char*>("libpq could not be loaded"),
              char* PQerrorMessage(const PGconn* conn), (conn))
VESKO_FORWARD_VOID(pq_library, PQfinish, void PQfinish(PGconn* conn), (conn))
VESKO_FORWARD(pq_library, PQsocket, -1, int PQsocket(const PGconn* conn), (conn))
VESKO_FORWARD(pq_library, PQhost, nullptr, char* PQhost(const PGconn* conn), (conn))
VESKO_FORWARD(pq_library, PQport, nullptr, char* PQport(const PGconn* conn), (conn))
VESKO_FORWARD(pq_library, PQsetnonblocking, -1, int PQsetnonblocking(PGconn* conn, int arg), (conn, arg))
VESKO_FORWARD(pq_library, PQflush, -1, int PQflush(PGconn* conn), (conn))
VESKO_FORWARD(pq_library, PQconsumeInput, 0, int PQconsumeInput(PGconn* conn), (conn))
VESKO_FORWARD(pq_library, PQisBusy, 0, int PQisBusy(PGconn* conn), (conn))
VESKO_FORWARD(pq_library, PQsendQuery, 0, int PQsendQuery(PGconn* conn, const char* query), (conn, query))
VESKO_FORWARD(pq_library, PQsendQueryParams, 0,
              int PQsendQueryParams(PGconn* conn, const char* command, int nParams, const Oid* paramTypes,
                                    const char* const* paramValues, const int* paramLengths, const int* paramFormats,
                                    int resultFormat),
              (conn, command, nParams, paramTypes, paramValues, paramLengths, paramFormats, resultFormat))
VESKO_FORWARD(pq_library, PQsendPrepare, 0,
              int PQsendPrepare(PGconn* conn, const char* stmtName, const char* query, int nParams,
                                const Oid* paramTypes),
              (conn, stmtName, query, nParams, paramTypes))
VESKO_FORWARD(pq_library, PQsendQueryPrepared, 0,
              int PQsendQueryPrepared(PGconn* conn, const char* stmtName, int nParams, const char* const* paramValues,
                                      const int* paramLengths, const int* paramFormats, int resultFormat),
              (conn, stmtName, nParams, paramValues, paramLengths, paramFormats, resultFormat))
VESKO_FORWARD(pq_library, PQsetSingleRowMode, 0, int PQsetSingleRowMode(PGconn* conn), (conn))
VESKO_FORWARD(pq_library, PQgetResult, nullptr, PGresult* PQgetResult(PGconn* conn), (conn))
VESKO_FORWARD(pq_library, PQresultStatus, PGRES_FATAL_ERROR, ExecStatusType PQresultStatus(const PGresult* res), (res))
VESKO_FORWARD(pq_library, PQresultErrorMessage, const_cast<char*>("libpq could not be loaded"),
              char* PQresultErrorMessage(const PGresult* res), (res))
VESKO_FORWARD(pq_library, PQntuples, 0, int PQntuples(const PGresult* res), (res))
VESKO_FORWARD(pq_library, PQnfields, 0, int PQnfields(const PGresult* res), (res))
VESKO_FORWARD(pq_library, PQftype, 0, Oid PQftype(const PGresult* res, int field_num), (res, field_num))
VESKO_FORWARD(pq_library, PQgetvalue, nullptr, char* PQgetvalue(const PGresult* res, int tup_num, int field_num),
              (res, tup_num, field_num))
VESKO_FORWARD(pq_library, PQgetlength, 0, int PQgetlength(const PGresult* res, int tup_num, int field_num),
              (res, tup_num, field_num))
VESKO_FORWARD(pq_library, PQgetisnull, 1, int PQgetisnull(const PGresult* res, int tup_num, int field_num),
              (res, tup_num, field_num))
VESKO_FORWARD_VOID(pq_library, PQclear, void PQclear(PGresult* res), (res))
VESKO_FORWARD_VOID(pq_library, PQfreemem, void PQfreemem(void* ptr), (ptr))

// libldap and liblber.
VESKO_FORWARD(ldap_library, ldap_initialize, LDAP_NO_MEMORY, int ldap_initialize(LDAP** ldp, const char* url),
              (ldp, url))
VESKO_FORWARD(ldap_library, ldap_get_option, LDAP_OPT_ERROR, int ldap_get_option(LDAP* ld, int option, void* outvalue),
              (ld, option, outvalue))
VESKO_FORWARD(ldap_library, ldap_set_option, LDAP_OPT_ERROR,
              int ldap_set_option(LDAP* ld, int option, const void* invalue), (ld, option, invalue))
VESKO_FORWARD(ldap_library, ldap_start_tls_s, LDAP_LOCAL_ERROR,
              int ldap_start_tls_s(LDAP* ld, LDAPControl** serverctrls, LDAPControl** clientctrls),
              (ld, serverctrls, clientctrls))
VESKO_FORWARD(ldap_library, ldap_sasl_bind_s, LDAP_LOCAL_ERROR,
              int ldap_sasl_bind_s(LDAP* ld, const char* dn, const char* mechanism, struct berval* cred,
                                   LDAPControl** serverctrls, LDAPControl** clientctrls, struct berval** servercredp),
              (ld, dn, mechanism, cred, serverctrls, clientctrls, servercredp))
VESKO_FORWARD(ldap_library, ldap_start_tls, LDAP_LOCAL_ERROR,
              int ldap_start_tls(LDAP* ld, LDAPControl** serverctrls, LDAPControl** clientctrls, int* msgidp),
              (ld, serverctrls, clientctrls, msgidp))
VESKO_FORWARD(ldap_library, ldap_install_tls, LDAP_LOCAL_ERROR, int ldap_install_tls(LDAP* ld), (ld))
VESKO_FORWARD(ldap_library, ldap_sasl_bind, LDAP_LOCAL_ERROR,
              int ldap_sasl_bind(LDAP* ld, const char* dn, const char* mechanism, struct berval* cred,
                                 LDAPControl** serverctrls, LDAPControl** clientctrls, int* msgidp),
              (ld, dn, mechanism, cred, serverctrls, clientctrls, msgidp))
VESKO_FORWARD(ldap_library, ldap_search_ext, LDAP_LOCAL_ERROR,
              int ldap_search_ext(LDAP* ld, const char* base, int scope, const char* filter, char** attrs,
                                  int attrsonly, LDAPControl** serverctrls, LDAPControl** clientctrls,
                                  struct timeval* timeout, int sizelimit, int* msgidp),
              (ld, base, scope, filter, attrs, attrsonly, serverctrls, clientctrls, timeout, sizelimit, msgidp))
VESKO_FORWARD(ldap_library, ldap_result, -1,
              int ldap_result(LDAP* ld, int msgid, int all, struct timeval* timeout, LDAPMessage** result),
              (ld, msgid, all, timeout, result))
VESKO_FORWARD(ldap_library, ldap_msgid, -1, int ldap_msgid(LDAPMessage* lm), (lm))
VESKO_FORWARD(ldap_library, ldap_msgfree, -1, int ldap_msgfree(LDAPMessage* lm), (lm))
VESKO_FORWARD(ldap_library, ldap_parse_result, LDAP_LOCAL_ERROR,
              int ldap_parse_result(LDAP* ld, LDAPMessage* res, int* errcodep, char** matcheddnp, char** diagmsgp,
                                    char*** referralsp, LDAPControl*** serverctrls, int freeit),
              (ld, res, errcodep, matcheddnp, diagmsgp, referralsp, serverctrls, freeit))
VESKO_FORWARD(ldap_library, ldap_get_dn_ber, LDAP_LOCAL_ERROR,
              int ldap_get_dn_ber(LDAP* ld, LDAPMessage* e, BerElement** berout, struct berval* dn), (ld, e, berout, dn))
VESKO_FORWARD(ldap_library, ldap_get_attribute_ber, LDAP_LOCAL_ERROR,
              int ldap_get_attribute_ber(LDAP* ld, LDAPMessage* e, BerElement* ber, struct berval* attr,
                                         struct berval** vals),
              (ld, e, ber, attr, vals))
VESKO_FORWARD(ldap_library, ldap_abandon_ext, LDAP_LOCAL_ERROR,
              int ldap_abandon_ext(LDAP* ld, int msgid, LDAPControl** serverctrls, LDAPControl** clientctrls),
              (ld, msgid, serverctrls, clientctrls))
VESKO_FORWARD(ldap_library, ldap_destroy, LDAP_LOCAL_ERROR, int ldap_destroy(LDAP* ld), (ld))
VESKO_FORWARD(ldap_library, ldap_err2string, const_cast<char*>("libldap could not be loaded"),
              char* ldap_err2string(int err), (err))
VESKO_FORWARD_VOID(ldap_library, ldap_memfree, void ldap_memfree(void* p), (p))
VESKO_FORWARD_VOID(lber_library, ber_free, void ber_free(BerElement* ber, int freebuf), (ber, freebuf))
VESKO_FORWARD(lber_library, ber_sockbuf_ctrl, -1, int ber_sockbuf_ctrl(Sockbuf* sb, int opt, void* arg), (sb, opt, arg))
VESKO_FORWARD_VOID(lber_library, ber_memfree, void ber_memfree(void* p), (p))

// libarchive.
VESKO_FORWARD(archive_library, archive_read_new, nullptr, struct archive* archive_read_new(void), ())
VESKO_FORWARD(archive_library, archive_read_free, ARCHIVE_FATAL, int archive_read_free(struct archive* a), (a))
VESKO_FORWARD(archive_library, archive_read_support_format_7zip, ARCHIVE_FATAL,
              int archive_read_support_format_7zip(struct archive* a), (a))
VESKO_FORWARD(archive_library, archive_read_support_format_rar, ARCHIVE_FATAL,
              int archive_read_support_format_rar(struct archive* a), (a))
VESKO_FORWARD(archive_library, archive_read_support_format_rar5, ARCHIVE_FATAL,
              int archive_read_support_format_rar5(struct archive* a), (a))
VESKO_FORWARD(archive_library, archive_read_open_fd, ARCHIVE_FATAL,
              int archive_read_open_fd(struct archive* a, int fd, size_t block_size), (a, fd, block_size))
VESKO_FORWARD(archive_library, archive_read_next_header, ARCHIVE_FATAL,
              int archive_read_next_header(struct archive* a, struct archive_entry** entry), (a, entry))
VESKO_FORWARD(archive_library, archive_read_data, ARCHIVE_FATAL,
              la_ssize_t archive_read_data(struct archive* a, void* buffer, size_t size), (a, buffer, size))
VESKO_FORWARD(archive_library, archive_error_string, "libarchive could not be loaded",
              const char* archive_error_string(struct archive* a), (a))
VESKO_FORWARD(archive_library, archive_errno, 0, int archive_errno(struct archive* a), (a))
VESKO_FORWARD(archive_library, archive_filter_bytes, -1, la_int64_t archive_filter_bytes(struct archive* a, int n),
              (a, n))
VESKO_FORWARD(archive_library, archive_read_header_position, -1,
              la_int64_t archive_read_header_position(struct archive* a), (a))
VESKO_FORWARD(archive_library, archive_entry_filetype, 0, __LA_MODE_T archive_entry_filetype(struct archive_entry* e),
              (e))
VESKO_FORWARD(archive_library, archive_entry_pathname, nullptr, const char* archive_entry_pathname(struct archive_entry* e),
              (e))
VESKO_FORWARD(archive_library, archive_entry_pathname_utf8, nullptr,
              const char* archive_entry_pathname_utf8(struct archive_entry* e), (e))
VESKO_FORWARD(archive_library, archive_entry_pathname_w, nullptr,
              const wchar_t* archive_entry_pathname_w(struct archive_entry* e), (e))
VESKO_FORWARD(archive_library, archive_entry_size, 0, la_int64_t archive_entry_size(struct archive_entry* e), (e))
VESKO_FORWARD(archive_library, archive_entry_size_is_set, 0, int archive_entry_size_is_set(struct archive_entry* e), (e))

// OpenSSL: libssl.
VESKO_FORWARD(ssl_library, TLS_client_method, nullptr, const SSL_METHOD* TLS_client_method(void), ())
VESKO_FORWARD(ssl_library, SSL_CTX_new, nullptr, SSL_CTX* SSL_CTX_new(const SSL_METHOD* method), (method))
VESKO_FORWARD_VOID(ssl_library, SSL_CTX_free, void SSL_CTX_free(SSL_CTX* ctx), (ctx))
VESKO_FORWARD(ssl_library, SSL_CTX_ctrl, 0, long SSL_CTX_ctrl(SSL_CTX* ctx, int cmd, long larg, void* parg),
              (ctx, cmd, larg, parg))
VESKO_FORWARD_VOID(ssl_library, SSL_CTX_set1_cert_store, void SSL_CTX_set1_cert_store(SSL_CTX* ctx, X509_STORE* store),
                   (ctx, store))
VESKO_FORWARD_VOID(ssl_library, SSL_CTX_set_verify,
                   void SSL_CTX_set_verify(SSL_CTX* ctx, int mode, SSL_verify_cb callback), (ctx, mode, callback))
VESKO_FORWARD(ssl_library, SSL_new, nullptr, SSL* SSL_new(SSL_CTX* ctx), (ctx))
VESKO_FORWARD_VOID(ssl_library, SSL_free, void SSL_free(SSL* ssl), (ssl))
VESKO_FORWARD(ssl_library, SSL_ctrl, 0, long SSL_ctrl(SSL* ssl, int cmd, long larg, void* parg), (ssl, cmd, larg, parg))
VESKO_FORWARD(ssl_library, SSL_set_fd, 0, int SSL_set_fd(SSL* ssl, int fd), (ssl, fd))
VESKO_FORWARD(ssl_library, SSL_set1_host, 0, int SSL_set1_host(SSL* ssl, const char* hostname), (ssl, hostname))
VESKO_FORWARD(ssl_library, SSL_get0_param, nullptr, X509_VERIFY_PARAM* SSL_get0_param(SSL* ssl), (ssl))
VESKO_FORWARD(ssl_library, SSL_connect, -1, int SSL_connect(SSL* ssl), (ssl))
VESKO_FORWARD(ssl_library, SSL_read, -1, int SSL_read(SSL* ssl, void* buffer, int length), (ssl, buffer, length))
VESKO_FORWARD(ssl_library, SSL_write, -1, int SSL_write(SSL* ssl, const void* buffer, int length), (ssl, buffer, length))
VESKO_FORWARD(ssl_library, SSL_get_error, SSL_ERROR_SSL, int SSL_get_error(const SSL* ssl, int result), (ssl, result))
VESKO_FORWARD(ssl_library, SSL_get_verify_result, X509_V_ERR_UNSPECIFIED, long SSL_get_verify_result(const SSL* ssl),
              (ssl))

// OpenSSL: libcrypto.
VESKO_FORWARD(crypto_library, ERR_get_error, 0UL, unsigned long ERR_get_error(void), ())
VESKO_FORWARD_VOID(crypto_library, ERR_clear_error, void ERR_clear_error(void), ())
VESKO_FORWARD_VOID(crypto_library, ERR_error_string_n, void ERR_error_string_n(unsigned long e, char* buf, size_t len),
                   (e, buf, len))
VESKO_FORWARD(crypto_library, BIO_new_mem_buf, nullptr, BIO* BIO_new_mem_buf(const void* buf, int len), (buf, len))
VESKO_FORWARD(crypto_library, BIO_free, 0, int BIO_free(BIO* bio), (bio))
VESKO_FORWARD(crypto_library, PEM_read_bio_X509, nullptr,
              X509* PEM_read_bio_X509(BIO* bio, X509** x, pem_password_cb* cb, void* u), (bio, x, cb, u))
VESKO_FORWARD_VOID(crypto_library, X509_free, void X509_free(X509* x), (x))
VESKO_FORWARD(crypto_library, X509_STORE_new, nullptr, X509_STORE* X509_STORE_new(void), ())
VESKO_FORWARD(crypto_library, X509_STORE_add_cert, 0, int X509_STORE_add_cert(X509_STORE* store, X509* x), (store, x))
VESKO_FORWARD(crypto_library, X509_VERIFY_PARAM_set1_ip_asc, 0,
              int X509_VERIFY_PARAM_set1_ip_asc(X509_VERIFY_PARAM* param, const char* ipasc), (param, ipasc))
VESKO_FORWARD(crypto_library, X509_verify_cert_error_string, "libcrypto could not be loaded",
              const char* X509_verify_cert_error_string(long n), (n))
VESKO_FORWARD(crypto_library, EVP_sha256, nullptr, const EVP_MD* EVP_sha256(void), ())
VESKO_FORWARD(crypto_library, EVP_sha512, nullptr, const EVP_MD* EVP_sha512(void), ())
VESKO_FORWARD(crypto_library, EVP_MD_get_size, -1, int EVP_MD_get_size(const EVP_MD* md), (md))
VESKO_FORWARD(crypto_library, EVP_Digest, 0,
              int EVP_Digest(const void* data, size_t count, unsigned char* md, unsigned int* size, const EVP_MD* type,
                             ENGINE* impl),
              (data, count, md, size, type, impl))
VESKO_FORWARD(crypto_library, HMAC, nullptr,
              unsigned char* HMAC(const EVP_MD* evp_md, const void* key, int key_len, const unsigned char* data,
                                  size_t data_len, unsigned char* md, unsigned int* md_len),
              (evp_md, key, key_len, data, data_len, md, md_len))
VESKO_FORWARD(crypto_library, PKCS5_PBKDF2_HMAC, 0,
              int PKCS5_PBKDF2_HMAC(const char* pass, int passlen, const unsigned char* salt, int saltlen, int iter,
                                    const EVP_MD* digest, int keylen, unsigned char* out),
              (pass, passlen, salt, saltlen, iter, digest, keylen, out))
VESKO_FORWARD(crypto_library, RAND_bytes, 0, int RAND_bytes(unsigned char* buf, int num), (buf, num))
VESKO_FORWARD(crypto_library, SHA256_Init, 0, int SHA256_Init(SHA256_CTX* c), (c))
VESKO_FORWARD(crypto_library, SHA256_Update, 0, int SHA256_Update(SHA256_CTX* c, const void* data, size_t len),
              (c, data, len))
VESKO_FORWARD(crypto_library, SHA256_Final, 0, int SHA256_Final(unsigned char* md, SHA256_CTX* c), (md, c))

// The Snowball stemmers.
VESKO_FORWARD(stemmer_library, sb_stemmer_new, nullptr,
              struct sb_stemmer* sb_stemmer_new(const char* algorithm, const char* charenc), (algorithm, charenc))
VESKO_FORWARD_VOID(stemmer_library, sb_stemmer_delete, void sb_stemmer_delete(struct sb_stemmer* stemmer), (stemmer))
VESKO_FORWARD(stemmer_library, sb_stemmer_stem, nullptr,
              const sb_symbol* sb_stemmer_stem(struct sb_stemmer* stemmer, const sb_symbol* word, int size),
              (stemmer, word, size))
VESKO_FORWARD(stemmer_library, sb_stemmer_length, 0, int sb_stemmer_length(struct sb_stemmer* stemmer), (stemmer))

// SQLite. Without the library no connection opens, so the calls on
// statements are never reached with one.
int sqlite3_open_v2(const char* filename, sqlite3** db, int flags, const char* vfs) {
  // Not made by the macro because a failure also has to set an output argument, which the macro
  // cannot do. Callers read the handle even after a failed open, to ask for the message and to
  // close it, so it must not be left uninitialised. db itself must not be null.
  static std::atomic<void*> slot{nullptr};
  const auto f = real<decltype(&::sqlite3_open_v2)>(slot, sqlite_library, "sqlite3_open_v2");
  if (f == nullptr) {
    *db = nullptr;
    // SQLite's own code for a database that cannot be opened, so callers take their usual path for
    // a failed open. That path then works on the null handle: sqlite3_errmsg below answers with
    // the text that the library could not be loaded, and sqlite3_close_v2 has nothing to close.
    return SQLITE_CANTOPEN;
  }
  // The real function can return an error and still give a handle that has to be closed. A caller
  // therefore closes what it was given after any failure, and the null given above fits the same
  // rule.
  return f(filename, db, flags, vfs);
}
// Reports success without the library because the only handle there can be is null, and SQLite
// itself treats closing null as a harmless no-op. An error here would turn the cleanup after a
// failed open into a second failure. sqlite3_finalize answers the same way for the same reason.
VESKO_FORWARD(sqlite_library, sqlite3_close_v2, SQLITE_OK, int sqlite3_close_v2(sqlite3* db), (db))
VESKO_FORWARD(sqlite_library, sqlite3_errmsg, kNoSqlite, const char* sqlite3_errmsg(sqlite3* db), (db))
VESKO_FORWARD(sqlite_library, sqlite3_errstr, kNoSqlite, const char* sqlite3_errstr(int rc), (rc))
VESKO_FORWARD(sqlite_library, sqlite3_extended_result_codes, SQLITE_MISUSE,
              int sqlite3_extended_result_codes(sqlite3* db, int onoff), (db, onoff))
VESKO_FORWARD(sqlite_library, sqlite3_busy_timeout, SQLITE_MISUSE, int sqlite3_busy_timeout(sqlite3* db, int ms),
              (db, ms))
VESKO_FORWARD(sqlite_library, sqlite3_exec, SQLITE_MISUSE,
              int sqlite3_exec(sqlite3* db, const char* sql, int (*callback)(void*, int, char**, char**), void* arg,
                               char** errmsg),
              (db, sql, callback, arg, errmsg))
VESKO_FORWARD(sqlite_library, sqlite3_prepare_v2, SQLITE_MISUSE,
              int sqlite3_prepare_v2(sqlite3* db, const char* sql, int bytes, sqlite3_stmt** stmt, const char** tail),
              (db, sql, bytes, stmt, tail))
VESKO_FORWARD(sqlite_library, sqlite3_finalize, SQLITE_OK, int sqlite3_finalize(sqlite3_stmt* stmt), (stmt))
VESKO_FORWARD(sqlite_library, sqlite3_get_autocommit, 1, int sqlite3_get_autocommit(sqlite3* db), (db))
VESKO_FORWARD(sqlite_library, sqlite3_reset, SQLITE_MISUSE, int sqlite3_reset(sqlite3_stmt* stmt), (stmt))
VESKO_FORWARD(sqlite_library, sqlite3_step, SQLITE_MISUSE, int sqlite3_step(sqlite3_stmt* stmt), (stmt))
VESKO_FORWARD(sqlite_library, sqlite3_clear_bindings, SQLITE_MISUSE, int sqlite3_clear_bindings(sqlite3_stmt* stmt),
              (stmt))
VESKO_FORWARD(sqlite_library, sqlite3_bind_parameter_count, 0, int sqlite3_bind_parameter_count(sqlite3_stmt* stmt),
              (stmt))
VESKO_FORWARD(sqlite_library, sqlite3_bind_double, SQLITE_MISUSE,
              int sqlite3_bind_double(sqlite3_stmt* stmt, int i, double v), (stmt, i, v))
VESKO_FORWARD(sqlite_library, sqlite3_bind_int64, SQLITE_MISUSE,
              int sqlite3_bind_int64(sqlite3_stmt* stmt, int i, sqlite3_int64 v), (stmt, i, v))
VESKO_FORWARD(sqlite_library, sqlite3_bind_text, SQLITE_MISUSE,
              int sqlite3_bind_text(sqlite3_stmt* stmt, int i, const char* v, int n, void (*del)(void*)),
              (stmt, i, v, n, del))
VESKO_FORWARD(sqlite_library, sqlite3_bind_text64, SQLITE_MISUSE,
              int sqlite3_bind_text64(sqlite3_stmt* stmt, int i, const char* v, sqlite3_uint64 n, void (*del)(void*),
                                      unsigned char encoding),
              (stmt, i, v, n, del, encoding))
VESKO_FORWARD(sqlite_library, sqlite3_column_type, SQLITE_NULL, int sqlite3_column_type(sqlite3_stmt* stmt, int i),
              (stmt, i))
VESKO_FORWARD(sqlite_library, sqlite3_column_bytes, 0, int sqlite3_column_bytes(sqlite3_stmt* stmt, int i), (stmt, i))
VESKO_FORWARD(sqlite_library, sqlite3_column_double, 0.0, double sqlite3_column_double(sqlite3_stmt* stmt, int i),
              (stmt, i))
VESKO_FORWARD(sqlite_library, sqlite3_column_int, 0, int sqlite3_column_int(sqlite3_stmt* stmt, int i), (stmt, i))
VESKO_FORWARD(sqlite_library, sqlite3_column_int64, 0, sqlite3_int64 sqlite3_column_int64(sqlite3_stmt* stmt, int i),
              (stmt, i))
VESKO_FORWARD(sqlite_library, sqlite3_column_text, nullptr,
              const unsigned char* sqlite3_column_text(sqlite3_stmt* stmt, int i), (stmt, i))
VESKO_FORWARD(sqlite_library, sqlite3_column_count, 0, int sqlite3_column_count(sqlite3_stmt* stmt), (stmt))
VESKO_FORWARD(sqlite_library, sqlite3_prepare_v3, SQLITE_MISUSE,
              int sqlite3_prepare_v3(sqlite3* db, const char* sql, int bytes, unsigned int flags, sqlite3_stmt** stmt,
                                     const char** tail),
              (db, sql, bytes, flags, stmt, tail))
VESKO_FORWARD(sqlite_library, sqlite3_stmt_readonly, 0, int sqlite3_stmt_readonly(sqlite3_stmt* stmt), (stmt))
VESKO_FORWARD(sqlite_library, sqlite3_set_authorizer, SQLITE_MISUSE,
              int sqlite3_set_authorizer(sqlite3* db,
                                         int (*check)(void*, int, const char*, const char*, const char*, const char*),
                                         void* arg),
              (db, check, arg))
VESKO_FORWARD_VOID(sqlite_library, sqlite3_progress_handler,
                   void sqlite3_progress_handler(sqlite3* db, int steps, int (*check)(void*), void* arg),
                   (db, steps, check, arg))
VESKO_FORWARD(sqlite_library, sqlite3_table_column_metadata, SQLITE_ERROR,
              int sqlite3_table_column_metadata(sqlite3* db, const char* schema, const char* table, const char* column,
                                                char const** type, char const** collation, int* not_null,
                                                int* primary_key, int* autoincrement),
              (db, schema, table, column, type, collation, not_null, primary_key, autoincrement))

// cmark-gfm. Without the library no parser is made, and every call on the
// null parser and tree is the library's answer for an empty one.
VESKO_FORWARD(cmark_library, cmark_parser_new, nullptr, cmark_parser* cmark_parser_new(int options), (options))
VESKO_FORWARD(cmark_library, cmark_parser_new_with_mem, nullptr,
              cmark_parser* cmark_parser_new_with_mem(int options, cmark_mem* mem), (options, mem))
VESKO_FORWARD_VOID(cmark_library, cmark_parser_free, void cmark_parser_free(cmark_parser* parser), (parser))
VESKO_FORWARD_VOID(cmark_library, cmark_parser_feed, void cmark_parser_feed(cmark_parser* parser, const char* buffer,
                                                                             size_t len),
                   (parser, buffer, len))
VESKO_FORWARD(cmark_library, cmark_parser_finish, nullptr, cmark_node* cmark_parser_finish(cmark_parser* parser),
              (parser))
VESKO_FORWARD(cmark_library, cmark_parser_attach_syntax_extension, 0,
              int cmark_parser_attach_syntax_extension(cmark_parser* parser, cmark_syntax_extension* extension),
              (parser, extension))
VESKO_FORWARD(cmark_library, cmark_parser_get_syntax_extensions, nullptr,
              cmark_llist* cmark_parser_get_syntax_extensions(cmark_parser* parser), (parser))
VESKO_FORWARD(cmark_library, cmark_find_syntax_extension, nullptr,
              cmark_syntax_extension* cmark_find_syntax_extension(const char* name), (name))
VESKO_FORWARD(cmark_library, cmark_get_default_mem_allocator, nullptr, cmark_mem* cmark_get_default_mem_allocator(),
              ())
VESKO_FORWARD(cmark_library, cmark_render_html, nullptr,
              char* cmark_render_html(cmark_node* root, int options, cmark_llist* extensions),
              (root, options, extensions))
VESKO_FORWARD(cmark_library, cmark_iter_new, nullptr, cmark_iter* cmark_iter_new(cmark_node* root), (root))
VESKO_FORWARD_VOID(cmark_library, cmark_iter_free, void cmark_iter_free(cmark_iter* iter), (iter))
VESKO_FORWARD(cmark_library, cmark_iter_next, CMARK_EVENT_DONE, cmark_event_type cmark_iter_next(cmark_iter* iter),
              (iter))
VESKO_FORWARD(cmark_library, cmark_iter_get_node, nullptr, cmark_node* cmark_iter_get_node(cmark_iter* iter), (iter))
VESKO_FORWARD(cmark_library, cmark_node_append_child, 0, int cmark_node_append_child(cmark_node* node,
                                                                                      cmark_node* child),
              (node, child))
VESKO_FORWARD(cmark_library, cmark_node_first_child, nullptr, cmark_node* cmark_node_first_child(cmark_node* node),
              (node))
VESKO_FORWARD(cmark_library, cmark_node_last_child, nullptr, cmark_node* cmark_node_last_child(cmark_node* node),
              (node))
VESKO_FORWARD(cmark_library, cmark_node_next, nullptr, cmark_node* cmark_node_next(cmark_node* node), (node))
VESKO_FORWARD(cmark_library, cmark_node_previous, nullptr, cmark_node* cmark_node_previous(cmark_node* node),
              (node))
VESKO_FORWARD(cmark_library, cmark_node_parent, nullptr, cmark_node* cmark_node_parent(cmark_node* node), (node))
VESKO_FORWARD_VOID(cmark_library, cmark_node_free, void cmark_node_free(cmark_node* node), (node))
VESKO_FORWARD_VOID(cmark_library, cmark_node_unlink, void cmark_node_unlink(cmark_node* node), (node))
VESKO_FORWARD(cmark_library, cmark_node_get_type, CMARK_NODE_NONE, cmark_node_type cmark_node_get_type(cmark_node* node),
              (node))
VESKO_FORWARD(cmark_library, cmark_node_get_type_string, "<unknown>",
              const char* cmark_node_get_type_string(cmark_node* node), (node))
VESKO_FORWARD(cmark_library, cmark_node_get_literal, nullptr, const char* cmark_node_get_literal(cmark_node* node),
              (node))
VESKO_FORWARD(cmark_library, cmark_node_get_url, nullptr, const char* cmark_node_get_url(cmark_node* node), (node))
VESKO_FORWARD(cmark_library, cmark_node_get_title, nullptr, const char* cmark_node_get_title(cmark_node* node), (node))
VESKO_FORWARD(cmark_library, cmark_node_get_fence_info, nullptr,
              const char* cmark_node_get_fence_info(cmark_node* node), (node))
VESKO_FORWARD(cmark_library, cmark_node_get_fenced, 0,
              int cmark_node_get_fenced(cmark_node* node, int* length, int* offset, char* character),
              (node, length, offset, character))
VESKO_FORWARD(cmark_library, cmark_node_get_heading_level, 0, int cmark_node_get_heading_level(cmark_node* node),
              (node))
VESKO_FORWARD(cmark_library, cmark_node_get_list_type, CMARK_NO_LIST,
              cmark_list_type cmark_node_get_list_type(cmark_node* node), (node))
VESKO_FORWARD(cmark_library, cmark_node_get_list_start, 0, int cmark_node_get_list_start(cmark_node* node), (node))
VESKO_FORWARD(cmark_library, cmark_node_get_list_tight, 0, int cmark_node_get_list_tight(cmark_node* node), (node))
VESKO_FORWARD(cmark_library, cmark_node_get_list_delim, CMARK_NO_DELIM,
              cmark_delim_type cmark_node_get_list_delim(cmark_node* node), (node))
VESKO_FORWARD(cmark_library, cmark_node_set_list_tight, 0, int cmark_node_set_list_tight(cmark_node* node, int tight),
              (node, tight))
VESKO_FORWARD(cmark_library, cmark_node_get_start_line, 0, int cmark_node_get_start_line(cmark_node* node), (node))
VESKO_FORWARD(cmark_library, cmark_node_get_start_column, 0, int cmark_node_get_start_column(cmark_node* node), (node))
VESKO_FORWARD(cmark_library, cmark_node_get_end_line, 0, int cmark_node_get_end_line(cmark_node* node), (node))
VESKO_FORWARD_VOID(cmark_extensions_library, cmark_gfm_core_extensions_ensure_registered,
                   void cmark_gfm_core_extensions_ensure_registered(void), ())
VESKO_FORWARD(cmark_extensions_library, cmark_gfm_extensions_get_table_row_is_header, 0,
              int cmark_gfm_extensions_get_table_row_is_header(cmark_node* node), (node))
VESKO_FORWARD(cmark_extensions_library, cmark_gfm_extensions_get_table_columns, 0,
              uint16_t cmark_gfm_extensions_get_table_columns(cmark_node* node), (node))

// PCRE2 (8-bit code units, the functions' real names). Without the library
// no pattern compiles, and the error message says why.
pcre2_code* pcre2_compile_8(PCRE2_SPTR pattern, PCRE2_SIZE length, uint32_t options, int* errorcode,
                            PCRE2_SIZE* erroroffset, pcre2_compile_context* context) {
  // Written out like sqlite3_open_v2, since PCRE2 reports a failed compile through two output
  // arguments besides the null result.
  static std::atomic<void*> slot{nullptr};
  const auto f = real<decltype(&::pcre2_compile_8)>(slot, pcre2_library, "pcre2_compile_8");
  // Both outputs are set, because a caller that gets null goes on to read them: the code to ask
  // for a message, the offset to point into the pattern. Offset 0 is valid for every pattern, the
  // empty one included. The code is PCRE2's ordinary one for lack of memory; the true cause comes
  // from pcre2_get_error_message_8.
  if (f == nullptr) {
    *errorcode = PCRE2_ERROR_NOMEMORY;
    *erroroffset = 0;
    // Null is how PCRE2 itself says that a pattern did not compile, and no match should be tried
    // with it. Freeing it is harmless, both in the real library and in the forwarder.
    return nullptr;
  }
  return f(pattern, length, options, errorcode, erroroffset, context);
}
// Keeps PCRE2's contract while the library is missing: the text goes into the caller's buffer, and
// the result is its length or a negative code. The error code passed in is then ignored, since
// whatever failed did so for want of the library. size counts code units, which at this width are
// bytes, so it compares directly with strlen.
int pcre2_get_error_message_8(int errorcode, PCRE2_UCHAR* buffer, PCRE2_SIZE size) {
  static std::atomic<void*> slot{nullptr};
  const auto f = real<decltype(&::pcre2_get_error_message_8)>(slot, pcre2_library, "pcre2_get_error_message_8");
  if (f != nullptr) return f(errorcode, buffer, size);
  const std::size_t n = std::strlen(kNoPcre2);
  // The text is 30 characters long and needs 31 bytes with its terminating zero. A buffer of 30 is
  // refused here and one of 31 just fits. Refusing when the two are equal is what keeps the copy
  // below inside the buffer. On refusal the buffer is not touched, so it holds a message only when
  // the result is not negative.
  if (size <= n) return PCRE2_ERROR_NOMEMORY;
  // The extra byte copies the literal's terminating zero, so the caller can use the buffer as a C
  // string.
  std::memcpy(buffer, kNoPcre2, n + 1);
  // The length without the terminating zero, 30 here, as the real function counts it. A caller may
  // build a string from the buffer and this number.
  return static_cast<int>(n);
}
// Does nothing without the library, and then there is nothing to free, as a compile has given
// null. A pattern that did compile proves the library loaded, and since it is never unloaded, the
// real function can be found when the pattern is freed. The other create and free pairs in this
// block rest on the same reasoning.
VESKO_FORWARD_VOID(pcre2_library, pcre2_code_free_8, void pcre2_code_free_8(pcre2_code* code), (code))
VESKO_FORWARD(pcre2_library, pcre2_jit_compile_8, PCRE2_ERROR_JIT_BADOPTION,
              int pcre2_jit_compile_8(pcre2_code* code, uint32_t options), (code, options))
VESKO_FORWARD(pcre2_library, pcre2_pattern_info_8, PCRE2_ERROR_NULL,
              int pcre2_pattern_info_8(const pcre2_code* code, uint32_t what, void* where), (code, what, where))
VESKO_FORWARD(pcre2_library, pcre2_match_8, PCRE2_ERROR_NOMEMORY,
              int pcre2_match_8(const pcre2_code* code, PCRE2_SPTR subject, PCRE2_SIZE length, PCRE2_SIZE start,
                                uint32_t options, pcre2_match_data* data, pcre2_match_context* context),
              (code, subject, length, start, options, data, context))
VESKO_FORWARD(pcre2_library, pcre2_match_data_create_8, nullptr,
              pcre2_match_data* pcre2_match_data_create_8(uint32_t pairs, pcre2_general_context* context),
              (pairs, context))
VESKO_FORWARD_VOID(pcre2_library, pcre2_match_data_free_8, void pcre2_match_data_free_8(pcre2_match_data* data),
                   (data))
VESKO_FORWARD(pcre2_library, pcre2_get_ovector_pointer_8, nullptr,
              PCRE2_SIZE* pcre2_get_ovector_pointer_8(pcre2_match_data* data), (data))
VESKO_FORWARD(pcre2_library, pcre2_match_context_create_8, nullptr,
              pcre2_match_context* pcre2_match_context_create_8(pcre2_general_context* context), (context))
VESKO_FORWARD_VOID(pcre2_library, pcre2_match_context_free_8,
                   void pcre2_match_context_free_8(pcre2_match_context* context), (context))
VESKO_FORWARD(pcre2_library, pcre2_set_match_limit_8, PCRE2_ERROR_NULL,
              int pcre2_set_match_limit_8(pcre2_match_context* context, uint32_t limit), (context, limit))
VESKO_FORWARD(pcre2_library, pcre2_set_depth_limit_8, PCRE2_ERROR_NULL,
              int pcre2_set_depth_limit_8(pcre2_match_context* context, uint32_t limit), (context, limit))
VESKO_FORWARD(pcre2_library, pcre2_set_heap_limit_8, PCRE2_ERROR_NULL,
              int pcre2_set_heap_limit_8(pcre2_match_context* context, uint32_t limit), (context, limit))
VESKO_FORWARD(pcre2_library, pcre2_jit_stack_create_8, nullptr,
              pcre2_jit_stack* pcre2_jit_stack_create_8(PCRE2_SIZE start, PCRE2_SIZE max,
                                                        pcre2_general_context* context),
              (start, max, context))
VESKO_FORWARD_VOID(pcre2_library, pcre2_jit_stack_assign_8,
                   void pcre2_jit_stack_assign_8(pcre2_match_context* context, pcre2_jit_callback callback,
                                                 void* data),
                   (context, callback, data))
VESKO_FORWARD_VOID(pcre2_library, pcre2_jit_stack_free_8, void pcre2_jit_stack_free_8(pcre2_jit_stack* stack),
                   (stack))

// libyaml. A parser that cannot start is a zeroed one, whose first event is
// an error without a problem text.
int yaml_parser_initialize(yaml_parser_t* parser) {
  // The parser is a struct the caller provides, often an uninitialised local, and not a handle
  // made by the library. There is no null to return in its place, so a failure has to leave the
  // struct itself in a known state.
  static std::atomic<void*> slot{nullptr};
  const auto f = real<decltype(&::yaml_parser_initialize)>(slot, yaml_library, "yaml_parser_initialize");
  if (f != nullptr) return f(parser);
  // Clears the whole struct, so each pointer and count in it is null or zero and not whatever the
  // memory held. Since a failed load is tried again, a later yaml_parser_delete may reach the real
  // library with this same struct, and it would free whatever pointers it found there.
  std::memset(parser, 0, sizeof *parser);
  // libyaml returns 1 for success and 0 for failure, the opposite of the libraries here whose
  // success code is 0. The failure value of yaml_parser_parse below is 0 for the same reason.
  return 0;
}
// A parser zeroed by the failed start owns no memory, so skipping the real call loses nothing.
VESKO_FORWARD_VOID(yaml_library, yaml_parser_delete, void yaml_parser_delete(yaml_parser_t* parser), (parser))
VESKO_FORWARD_VOID(yaml_library, yaml_parser_set_input_string,
                   void yaml_parser_set_input_string(yaml_parser_t* parser, const unsigned char* input, size_t size),
                   (parser, input, size))
VESKO_FORWARD_VOID(yaml_library, yaml_parser_set_input,
                   void yaml_parser_set_input(yaml_parser_t* parser, yaml_read_handler_t* handler, void* data),
                   (parser, handler, data))
VESKO_FORWARD(yaml_library, yaml_parser_parse, 0, int yaml_parser_parse(yaml_parser_t* parser, yaml_event_t* event),
              (parser, event))
VESKO_FORWARD_VOID(yaml_library, yaml_event_delete, void yaml_event_delete(yaml_event_t* event), (event))

// CHM files.
VESKO_FORWARD(chm_library, chm_open, nullptr, struct chmFile* chm_open(const char* filename), (filename))
VESKO_FORWARD_VOID(chm_library, chm_close, void chm_close(struct chmFile* h), (h))
VESKO_FORWARD(chm_library, chm_enumerate, 0, int chm_enumerate(struct chmFile* h, int what, CHM_ENUMERATOR e,
                                                                void* context),
              (h, what, e, context))
VESKO_FORWARD(chm_library, chm_resolve_object, CHM_RESOLVE_FAILURE,
              int chm_resolve_object(struct chmFile* h, const char* path, struct chmUnitInfo* ui), (h, path, ui))
VESKO_FORWARD(chm_library, chm_retrieve_object, 0,
              LONGINT64 chm_retrieve_object(struct chmFile* h, struct chmUnitInfo* ui, unsigned char* buf,
                                            LONGUINT64 addr, LONGINT64 len),
              (h, ui, buf, addr, len))

// The decompressors: a stream that cannot start fails as one short of memory.
VESKO_FORWARD(zlib_library, inflateInit2_, Z_MEM_ERROR,
              int inflateInit2_(z_streamp strm, int window_bits, const char* version, int stream_size),
              (strm, window_bits, version, stream_size))
VESKO_FORWARD(zlib_library, inflate, Z_STREAM_ERROR, int inflate(z_streamp strm, int flush), (strm, flush))
VESKO_FORWARD(zlib_library, inflateEnd, Z_STREAM_ERROR, int inflateEnd(z_streamp strm), (strm))
VESKO_FORWARD(zlib_library, crc32, 0, uLong crc32(uLong crc, const Bytef* buf, uInt len), (crc, buf, len))
VESKO_FORWARD(bz2_library, BZ2_bzDecompressInit, BZ_MEM_ERROR,
              int BZ2_bzDecompressInit(bz_stream* strm, int verbosity, int small), (strm, verbosity, small))
VESKO_FORWARD(bz2_library, BZ2_bzDecompress, BZ_PARAM_ERROR, int BZ2_bzDecompress(bz_stream* strm), (strm))
VESKO_FORWARD(bz2_library, BZ2_bzDecompressEnd, BZ_PARAM_ERROR, int BZ2_bzDecompressEnd(bz_stream* strm), (strm))
VESKO_FORWARD(lzma_library, lzma_stream_decoder, LZMA_MEM_ERROR,
              lzma_ret lzma_stream_decoder(lzma_stream* strm, uint64_t memlimit, uint32_t flags),
              (strm, memlimit, flags))
VESKO_FORWARD(lzma_library, lzma_alone_decoder, LZMA_MEM_ERROR,
              lzma_ret lzma_alone_decoder(lzma_stream* strm, uint64_t memlimit), (strm, memlimit))
VESKO_FORWARD(lzma_library, lzma_code, LZMA_PROG_ERROR, lzma_ret lzma_code(lzma_stream* strm, lzma_action action),
              (strm, action))
VESKO_FORWARD_VOID(lzma_library, lzma_end, void lzma_end(lzma_stream* strm), (strm))
VESKO_FORWARD(zstd_library, ZSTD_createDStream, nullptr, ZSTD_DStream* ZSTD_createDStream(void), ())
VESKO_FORWARD(zstd_library, ZSTD_freeDStream, 0, size_t ZSTD_freeDStream(ZSTD_DStream* zds), (zds))
VESKO_FORWARD(zstd_library, ZSTD_initDStream, static_cast<size_t>(-ZSTD_error_memory_allocation),
              size_t ZSTD_initDStream(ZSTD_DStream* zds), (zds))
VESKO_FORWARD(zstd_library, ZSTD_decompressStream, static_cast<size_t>(-ZSTD_error_memory_allocation),
              size_t ZSTD_decompressStream(ZSTD_DStream* zds, ZSTD_outBuffer* output, ZSTD_inBuffer* input),
              (zds, output, input))
VESKO_FORWARD(zstd_library, ZSTD_getFrameContentSize, ZSTD_CONTENTSIZE_ERROR,
              unsigned long long ZSTD_getFrameContentSize(const void* src, size_t size), (src, size))
VESKO_FORWARD(zstd_library, ZSTD_isError, 1, unsigned ZSTD_isError(size_t code), (code))
VESKO_FORWARD(zstd_library, ZSTD_getErrorCode, ZSTD_error_memory_allocation,
              ZSTD_ErrorCode ZSTD_getErrorCode(size_t code), (code))
VESKO_FORWARD(zstd_library, ZSTD_getErrorName, kNoZstd, const char* ZSTD_getErrorName(size_t code), (code))
LZ4F_errorCode_t LZ4F_createDecompressionContext(LZ4F_dctx** context, unsigned version) {
  // Another creator that reports through an output argument, so it is written out by hand: the
  // context pointer has to be set on failure as well, because callers may pass it to the free
  // function whatever the result was.
  static std::atomic<void*> slot{nullptr};
  const auto f = real<decltype(&::LZ4F_createDecompressionContext)>(slot, lz4_library, "LZ4F_createDecompressionContext");
  // Unlike the SQLite and PCRE2 functions above, the test is for success and the failure path
  // follows it. The context is written by the real function on one path and set to null on the
  // other.
  if (f != nullptr) return f(context, version);
  *context = nullptr;
  // An error code in LZ4F's own form, which LZ4F_isError recognises with or without the library.
  // Returning 0 here would read as success and send the caller on with a null context.
  return kLz4Failed;
}
// Answers 0, LZ4F's code for no error, because without the library the only context there can be
// is null. Cleaning up after a failed creation then raises no second error.
VESKO_FORWARD(lz4_library, LZ4F_freeDecompressionContext, 0,
              LZ4F_errorCode_t LZ4F_freeDecompressionContext(LZ4F_dctx* context), (context))
VESKO_FORWARD(lz4_library, LZ4F_decompress, kLz4Failed,
              size_t LZ4F_decompress(LZ4F_dctx* context, void* dst, size_t* dst_size, const void* src,
                                     size_t* src_size, const LZ4F_decompressOptions_t* options),
              (context, dst, dst_size, src, src_size, options))
VESKO_FORWARD(lz4_library, LZ4F_isError, 1, unsigned LZ4F_isError(LZ4F_errorCode_t code), (code))
VESKO_FORWARD(lz4_library, LZ4F_getErrorName, kNoLz4, const char* LZ4F_getErrorName(LZ4F_errorCode_t code), (code))
VESKO_FORWARD(snappy_library, snappy_uncompress, SNAPPY_INVALID_INPUT,
              snappy_status snappy_uncompress(const char* compressed, size_t compressed_length, char* uncompressed,
                                              size_t* uncompressed_length),
              (compressed, compressed_length, uncompressed, uncompressed_length))
VESKO_FORWARD(snappy_library, snappy_uncompressed_length, SNAPPY_INVALID_INPUT,
              snappy_status snappy_uncompressed_length(const char* compressed, size_t compressed_length,
                                                       size_t* result),
              (compressed, compressed_length, result))
VESKO_FORWARD_VOID(isal_library, isal_inflate_init, void isal_inflate_init(struct inflate_state* state), (state))
VESKO_FORWARD(isal_library, isal_inflate, ISAL_INVALID_BLOCK, int isal_inflate(struct inflate_state* state), (state))
VESKO_FORWARD(isal_library, crc32_gzip_refl, 0,
              uint32_t crc32_gzip_refl(uint32_t init_crc, const unsigned char* buf, uint64_t len), (init_crc, buf, len))

}  // extern "C"

namespace vesko::python {

// Loads a library ahead of its first use and says why when that fails, which the forwarders cannot
// do with their fixed texts and codes. It shares their handles, so after true the forwarders of
// that library find it loaded and do not load it again. why is assigned only together with false;
// on true it keeps its old content. Any thread may call it, at any time and repeatedly: once the
// library is loaded a call costs one atomic read per library.
bool load_lazy_library(platform::LazyLibrary which, std::string& why) {
  // Only libraries with a case here can be asked for by name. The others, such as libcurl and the
  // decompressors, are loaded by the first call of one of their functions. A new enumerator needs
  // a case of its own to have any effect.
  switch (which) {
    case platform::LazyLibrary::Pcre2:
      return library_handle(pcre2_library, &why) != nullptr;
    case platform::LazyLibrary::Cmark:
      // Markdown needs the parser and its extensions, so both must load. && stops at the first
      // failure: if the core library is missing, the extensions are not tried and why names the
      // core. If only the extensions fail, why names them, and the core stays loaded for its own
      // forwarders.
      return library_handle(cmark_library, &why) != nullptr &&
             library_handle(cmark_extensions_library, &why) != nullptr;
    case platform::LazyLibrary::Yaml:
      return library_handle(yaml_library, &why) != nullptr;
    case platform::LazyLibrary::Sqlite:
      return library_handle(sqlite_library, &why) != nullptr;
    case platform::LazyLibrary::Archive:
      return library_handle(archive_library, &why) != nullptr;
  }
  // Reached only for a value that matches no case. Nothing is loaded and why is left as it was.
  return true;
}

}  // namespace vesko::python
