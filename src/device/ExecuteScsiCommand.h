// The one path by which the program says anything to a drive.
#pragma once

#include <cstdint>

#include "Transport.h"

namespace teskaro {

// Builds a fresh request for (adapter, target, LUN 0) from the command block, hands it to the
// transport and waits, without spinning, until the transport has set a final status. Returns
// that status (1 done, any other value a failure); never 0. Shows nothing and never retries:
// what the transport had to say about the command is put in detail when one is given.
int ExecuteScsiCommand(Transport& transport, std::uint8_t adapter, std::uint8_t target,
                       const std::uint8_t* command, int commandLength, std::uint8_t* buffer,
                       std::uint32_t dataLength, CommandDetail* detail = nullptr);

// The request ExecuteScsiCommand would hand over, for tests and tools that inspect it.
void BuildScsiRequest(ScsiRequest& request, std::uint8_t adapter, std::uint8_t target,
                      const std::uint8_t* command, int commandLength, std::uint8_t* buffer,
                      std::uint32_t dataLength);

}  // namespace teskaro
