#pragma once
// The fixed-layout records of one screen chart slot and its traces that the
// program hands to the printing library for its automatic page layout. Both
// deliverables use this one declaration: keep the field order and sizes.
#include <cstring>

struct PrintTraceDesc
{
    int type;           // 0 channel, 1 formula
    char name[40];
    char units[40];
    char formula[200];  // terms "[alias][channel]"
    char device[40];
    char channel[40];
    double scaling;
    int red, green, blue;
    double reserved;

    void Init()
    {
        type = 0;
        name[0] = units[0] = formula[0] = device[0] = channel[0] = '\0';
        scaling = 1.0;
        red = green = blue = 0;
        reserved = 0;
    }
};

struct PrintSlotDesc
{
    static constexpr int MAX_TRACES = 20;

    char name[100];
    int width;
    int type;             // 0 chart
    double duration;      // s
    double dataScale;
    double fixedScale;    // 0.0 or 1.0
    double penWidth;      // mm
    int scaleType;        // 0 automatic, 1 fixed with limit B below limit A, 2 fixed otherwise
    int digits;
    int format;
    int timeGridOn;
    int dataGridOn;
    int gridRed, gridGreen, gridBlue;
    double timeInterval;  // s
    double dataInterval;
    double limitA;
    double limitB;
    int markerKind;
    int traceCount;
    PrintTraceDesc* traces[MAX_TRACES];

    void Init()
    {
        std::strcpy(name, "SLOT");
        width = 100;
        type = 0;
        duration = 60.0;
        dataScale = 1.0;
        fixedScale = 0;
        penWidth = 0;
        scaleType = 0;
        digits = 2;
        format = 0;
        timeGridOn = dataGridOn = 0;
        gridRed = gridGreen = gridBlue = 0;
        timeInterval = 10.0;
        dataInterval = 10.0;
        limitA = 100.0;
        limitB = 0;
        markerKind = 0;
        traceCount = 0;
        for (auto& t : traces)
            t = nullptr;
    }
};
