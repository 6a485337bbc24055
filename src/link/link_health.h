#ifndef TARNPLC_LINK_LINK_HEALTH_H_
#define TARNPLC_LINK_LINK_HEALTH_H_

// How a link stands, as any thread may ask at any time: closed by the
// operator, open and working, or open with its device or connection gone
// (tried again by each transaction). Known as of the last transaction.
enum class LinkHealth : int { kClosed, kUp, kAway };

#endif  // TARNPLC_LINK_LINK_HEALTH_H_
