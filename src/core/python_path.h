// The interpreter found at start-up, or empty when none was found. Written
// once on the main thread before the server and any bot start; only read
// afterwards, so it needs no lock.
#ifndef KESTREL_CORE_PYTHON_PATH_H_
#define KESTREL_CORE_PYTHON_PATH_H_

#include <string>

extern std::string pythonPath;

#endif  // KESTREL_CORE_PYTHON_PATH_H_
