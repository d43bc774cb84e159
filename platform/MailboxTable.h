#pragma once
// In-process one-message channels addressed by small handles (1 .. 200).
// A producer thread sends whole messages, a consumer thread receives them.
// Without handshake (time-out 0) a send never waits and the newest message
// replaces one not yet taken; with a handshake time-out a send waits until
// the consumer has taken the previous message.

constexpr int MAILBOX_TABLE_SIZE = 200;
constexpr int MAILBOX_CAPACITY = 2048;
constexpr int MAILBOX_LOCK_TIMEOUT = 500;

// New mailbox in the first free entry: its handle 1 .. 200; 0 when the table
// is full or the buffer cannot be made; -1 when the mailbox cannot be allocated.
int MailboxCreate();

// The length when stored; 0 when the lock was not obtained (message dropped);
// -1 for a bad handle or entry, a destroyed mailbox, a length outside
// 0 .. capacity, or a handshake wait that timed out.
int MailboxSend(int handle, const char* message, int length);

// The length of the message copied into buffer; 0 when the lock was not
// obtained; -1 for a bad handle or entry, no message within the wait, an
// empty message or a buffer smaller than the message. No terminator is added.
int MailboxReceive(int handle, char* buffer, int size);

// Frees the table entry at once; the mailbox itself lives on until a send or
// receive still running on it has returned. Bad handles are ignored.
void MailboxDestroy(int handle);

// A receive waiting on the mailbox returns -1 at once (its reader is closing);
// a message already waiting is still delivered. Bad handles are ignored.
void MailboxWakeReceiver(int handle);

// Handshake time-out for all mailboxes in ms (0: no handshake); returns it.
int SetMailboxTimeout(int milliseconds);

// Lets every mailbox take its next message at once (start of a handshake run).
void WakeAllMailboxes();
