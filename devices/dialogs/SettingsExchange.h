#pragma once
// Settings that a dialog edits for their owner. One list of member pairs
// serves both ways, out to the dialog before it runs and back after OK, so
// that the two directions cannot drift apart.

// out: copy = kept; otherwise kept = copy.
template <class T> void ExchangeSetting(bool out, T& kept, T& copy)
{
    if (out)
        copy = kept;
    else
        kept = copy;
}
