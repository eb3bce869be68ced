#pragma once
#include <string>
#include <vector>
#include "../Object/RecordBytes.h"

// A sector section of a scene file (version 42) holding a tree that cuts the box from -100 to
// 100 on every axis along x only:
//   0 root, split at x 0: upper 1 (x 0..100), lower 2 (x -100..0)
//   1 split at 50: upper 3 (50..100), lower 4 (0..50)
//   2 split at -50: upper 5 (-50..0), lower 6 (-100..-50)
//   3 split at 75: upper 7 (75..100), lower 8 (50..75)
// Leaves are 4 to 8. `sets` gives a sector a potentially visible set holding the listed bits.
struct SectorTreeBytes
{
    struct Set
    {
        int32_t              sector;
        std::vector<uint32_t> bits;
    };

    static std::string Record(int32_t parent, int32_t upper, int32_t lower, uint8_t axis, float split, float x0,
                              float x1, const std::vector<uint32_t>* bits, uint32_t n)
    {
        Bytes b;
        b.U32(uint32_t(parent)).U32(uint32_t(upper)).U32(uint32_t(lower)).U8(axis).F32(split);
        if (bits)
        {
            std::string set((n + 7) / 8, '\0');
            for (uint32_t bit : *bits) set[bit / 8] = char(uint8_t(set[bit / 8]) | (1u << (bit % 8)));
            b.U32(uint32_t(set.size())).Append(set);
        }
        else
        {
            b.U32(0);
        }
        b.F32(x0).F32(-100.0f).F32(-100.0f).F32(x1).F32(100.0f).F32(100.0f);
        return b;
    }

    static std::string Section(const std::vector<Set>& sets = {}, float pvsLimit = 9999.0f)
    {
        struct Node
        {
            int32_t parent, upper, lower;
            uint8_t axis;
            float   split, x0, x1;
        };
        const Node nodes[] = {
            {-1, 1, 2, 1, 0.0f, -100.0f, 100.0f}, {0, 3, 4, 1, 50.0f, 0.0f, 100.0f},
            {0, 5, 6, 1, -50.0f, -100.0f, 0.0f},  {1, 7, 8, 1, 75.0f, 50.0f, 100.0f},
            {1, -1, -1, 0, 0.0f, 0.0f, 50.0f},     {2, -1, -1, 0, 0.0f, -50.0f, 0.0f},
            {2, -1, -1, 0, 0.0f, -100.0f, -50.0f}, {3, -1, -1, 0, 0.0f, 75.0f, 100.0f},
            {3, -1, -1, 0, 0.0f, 50.0f, 75.0f},
        };
        const uint32_t n = sizeof(nodes) / sizeof(nodes[0]);
        Bytes b;
        b.U32(0).U16(10).U16(0).F32(16.0f).F32(16.0f).F32(16.0f).U16(8).U16(1);
        b.F32(-pvsLimit).F32(-pvsLimit).F32(-pvsLimit).F32(pvsLimit).F32(pvsLimit).F32(pvsLimit);
        b.U32(n);
        for (uint32_t i = 0; i < n; ++i)
        {
            const std::vector<uint32_t>* bits = nullptr;
            for (const Set& s : sets)
                if (s.sector == int32_t(i)) bits = &s.bits;
            const Node& d = nodes[i];
            b.Append(Record(d.parent, d.upper, d.lower, d.axis, d.split, d.x0, d.x1, bits, n));
        }
        b.F32(-500.0f).F32(-500.0f).F32(-500.0f).F32(500.0f).F32(500.0f).F32(500.0f);
        return b;
    }
};
