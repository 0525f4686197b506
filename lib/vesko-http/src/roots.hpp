#pragma once
// The public root certificate authorities the agent trusts, as PEM text,
// generated from a pinned certifi release by tools/make_roots.py.

#include <string_view>

namespace vesko::http {

std::string_view embedded_roots_pem();

}  // namespace vesko::http
