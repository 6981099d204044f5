/*
 * Creates the one logger on first use, with a standard error sink that threads can share.
 */
#include "webapp/log.hpp"

#include <spdlog/sinks/stdout_sinks.h>

namespace hv::webapp {

spdlog::logger& log() {
    static const std::shared_ptr<spdlog::logger> logger =
        std::make_shared<spdlog::logger>("halvenor", std::make_shared<spdlog::sinks::stderr_sink_mt>());
    return *logger;
}

}  // namespace hv::webapp
