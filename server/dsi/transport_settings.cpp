/*
 * Defines the two shared limits, which start at their defaults until start-up stores others.
 */
#include "server/dsi/transport_settings.h"

std::atomic<int32_t> gAFPConnectionCap{kDefaultConnectionCap};
std::atomic<int32_t> gAFPRequestQuantum{kDefaultRequestQuantum};
