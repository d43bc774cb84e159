#pragma once
// What every graph of a slot shares: the data it names (one device channel or
// a composite formula), and the buffers the interface array hands it for one
// render. The buffers belong to the device interface or formula that gave them.
//
// Threads: none of its own; a graph is used by whoever renders its page.
#include "platform/Object.h"

#include <string>

class CMagSlot;
class CConfigureSlotDlg;

class CBaseGraph : public CObject
{
    DECLARE_SERIAL(CBaseGraph)

public:
    void Serialize(CArchive& ar) override;
    enum { KIND_CHANNEL = 0, KIND_FORMULA = 1 };

    CBaseGraph();
    ~CBaseGraph() override = default;

    // Every field but the data, which a copy must fetch for itself.
    virtual void CopyFrom(const CBaseGraph& source);
    virtual CBaseGraph* Clone() const;
    // Drawing ends by forgetting the data: the buffers are only lent.
    virtual void Draw();
    void ForgetData();

    // Texts the slot and its dialog show; a plain graph has none.
    virtual void GetDescription(std::string& text) const { text.clear(); }
    virtual void DrawLegend() {}
    virtual int HasSlotLabel() const { return 0; }
    virtual void GetSlotLabel(std::string&) const {}
    virtual void GetScaleLabel(std::string&) const {}
    // Curve colour, pen style and marker symbol (-1 none); 0 when it has none.
    virtual int GetColors(int*, int*, int*, int*, int*) const { return 0; }
    // Its settings dialog, offering the slot dialog's devices: 1 when accepted
    // and copied into the graph; a plain graph has none.
    virtual int Configure(CConfigureSlotDlg*) { return 0; }

    CMagSlot* m_slot = nullptr;
    char m_deviceName[80] = {};
    char m_channelName[80] = {};
    int m_kind = KIND_CHANNEL;
    char m_formula[200] = {};
    double m_formulaStep = 1.0;
    int m_autoStep = 1;
    void* m_values = nullptr;
    double* m_times = nullptr;
    int m_count = 0;
    double m_maximum = 1.0;
    double m_minimum = -1.0;
    double m_centre = 0.0;
    int m_dataType = 0;
    int m_sampleSize = 8;
};
