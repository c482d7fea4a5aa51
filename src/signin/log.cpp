#include "signin/log.h"

#include <unistd.h>

#include <string>

namespace shell {

void log_signin(std::string_view message)
{
    std::string line = "[kelmo-signin] ";
    line += message;
    line += '\n';
    std::string_view rest = line;
    while (!rest.empty()) {
        const ssize_t n = ::write(STDERR_FILENO, rest.data(), rest.size());
        if (n <= 0) {
            return;
        }
        rest.remove_prefix(static_cast<size_t>(n));
    }
}

}  // namespace shell
