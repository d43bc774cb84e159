#pragma once
// The analog-input board object shared by the analog devices.
#include <vector>

class CAnalog
{
public:
    // The channels of the analog devices that share the board.
    std::vector<int> m_channels;
    bool HasChannels() const { return !m_channels.empty(); }
};
