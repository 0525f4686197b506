// The client libraries of servers (libcurl, libpq, libldap and liblber),
// OpenSSL, libarchive (7z and RAR) and the stemmers are loaded on
// first use rather than when the module is imported: together with what they
// pull in (TLS, Kerberos, SASL, XML) they cost an import some 10 ms and
// 11 MiB that most sessions never need. Each function the packages call is
// defined here and forwards to the real one, found by dlopen of the library
// the build linked against (its soname comes from the build) and dlsym on
// the first call. The module links with --as-needed, so these definitions
// leave the libraries out of its dependencies. A library that cannot be
// loaded makes each function fail as the library itself fails when it
// cannot start: no handle, an error code, a message saying so.

#define CURL_DISABLE_TYPECHECK 1      // curl_easy_setopt is defined here, not checked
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

#include <cstdarg>
#include <mutex>

namespace {

struct LazyLibrary {
  const char* soname;
  std::once_flag once;
  void* handle = nullptr;
};

LazyLibrary curl_library{VESKO_SONAME_CURL, {}, nullptr};
LazyLibrary pq_library{VESKO_SONAME_PQ, {}, nullptr};
LazyLibrary ldap_library{VESKO_SONAME_LDAP, {}, nullptr};
LazyLibrary lber_library{VESKO_SONAME_LBER, {}, nullptr};
LazyLibrary archive_library{VESKO_SONAME_ARCHIVE, {}, nullptr};
LazyLibrary ssl_library{VESKO_SONAME_SSL, {}, nullptr};
LazyLibrary crypto_library{VESKO_SONAME_CRYPTO, {}, nullptr};
LazyLibrary stemmer_library{VESKO_SONAME_STEMMER, {}, nullptr};

void* find_symbol(LazyLibrary& library, const char* name) {
  std::call_once(library.once, [&library] { library.handle = dlopen(library.soname, RTLD_NOW | RTLD_LOCAL); });
  return library.handle == nullptr ? nullptr : dlsym(library.handle, name);
}

// The real function, looked up once; null when the library is missing.
template <class F>
F real(LazyLibrary& library, const char* name) {
  return reinterpret_cast<F>(find_symbol(library, name));
}

constexpr const char* kNoCurl = "libcurl could not be loaded";

}  // namespace

// One forwarding definition: the real function's type is the declaration's.
#define VESKO_FORWARD(library, name, failed, params, args)                   \
  params {                                                                     \
    static const auto f = real<decltype(&::name)>(library, #name);           \
    if (f == nullptr) return failed;                                           \
    return f args;                                                             \
  }
#define VESKO_FORWARD_VOID(library, name, params, args)                      \
  params {                                                                     \
    static const auto f = real<decltype(&::name)>(library, #name);           \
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
  static const auto f = real<decltype(&::curl_easy_setopt)>(curl_library, "curl_easy_setopt");
  if (f == nullptr) return CURLE_FAILED_INIT;
  va_list ap;
  va_start(ap, option);
  CURLcode done;
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    done = f(curl, option, va_arg(ap, long));
  } else if (option < CURLOPTTYPE_OFF_T) {
    done = f(curl, option, va_arg(ap, void*));  // object and function pointers alike
  } else if (option < CURLOPTTYPE_BLOB) {
    done = f(curl, option, va_arg(ap, curl_off_t));
  } else {
    done = f(curl, option, va_arg(ap, void*));
  }
  va_end(ap);
  return done;
}

CURLcode curl_easy_getinfo(CURL* curl, CURLINFO info, ...) {
  static const auto f = real<decltype(&::curl_easy_getinfo)>(curl_library, "curl_easy_getinfo");
  if (f == nullptr) return CURLE_FAILED_INIT;
  va_list ap;
  va_start(ap, info);
  void* out = va_arg(ap, void*);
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

}  // extern "C"
