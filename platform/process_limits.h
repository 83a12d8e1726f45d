// The system's own ceilings that a server should reach for rather than
// assume: the listen backlog and the number of open descriptors.
#pragma once

// The largest listen backlog the kernel grants (net.core.somaxconn), so a
// burst of clients connecting at once queues instead of being dropped.
int MaximumListenBacklog();

// Raises the soft limit of open descriptors to the hard limit; every
// connection holds one. Returns the soft limit now in force (-1 when it
// cannot be read).
long RaiseDescriptorLimit();
