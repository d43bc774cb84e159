/*
 * Copies a graph's settings but not its data, and drops the lent buffers when a drawing ends,
 * without freeing them.
 */
#include "BaseGraph.h"

#include <cstring>

CBaseGraph::CBaseGraph() = default;

void CBaseGraph::CopyFrom(const CBaseGraph& source)
{
    // A self-copy must leave here, since ForgetData below would drop this graph's own buffers.
    if (this == &source)
        return;
    m_slot = source.m_slot;
    std::memcpy(m_deviceName, source.m_deviceName, sizeof m_deviceName);
    std::memcpy(m_channelName, source.m_channelName, sizeof m_channelName);
    m_kind = source.m_kind;
    std::memcpy(m_formula, source.m_formula, sizeof m_formula);
    m_formulaStep = source.m_formulaStep;
    m_autoStep = source.m_autoStep;
    m_maximum = source.m_maximum;
    m_minimum = source.m_minimum;
    m_centre = source.m_centre;
    m_dataType = source.m_dataType;
    m_sampleSize = source.m_sampleSize;
    ForgetData();
}

// The caller owns the new graph.
CBaseGraph* CBaseGraph::Clone() const
{
    auto* g = new CBaseGraph;
    g->CopyFrom(*this);
    return g;
}

void CBaseGraph::Draw() { ForgetData(); }

void CBaseGraph::ForgetData()
{
    m_values = nullptr;
    m_times = nullptr;
    m_count = 0;
}
