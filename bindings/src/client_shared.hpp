// The Python asynchronous client's object, for binding files that take one as an
// argument (the agent keeps a copy of the core client, which shares its
// configuration and connection pool).
#pragma once

#include "corvane/client/client.hpp"

namespace corvane::py {

// Python `AsyncBraskClient`. Immutable from Python: no borrow flag needed.
struct PyAsyncClient {
  client::AsyncClient v;
};

}  // namespace corvane::py
