// Which drives the program talks to: the real ones through the kernel, or simulated ones.
#pragma once

namespace teskaro {

enum class TransportKind { RealDrives, SimulatedDrives };

}  // namespace teskaro
