#include "FoundationMemory.h"

FoundationMemory &FoundationMemory::none()
{
    static FoundationMemory *memory = new FoundationMemory; // read by workers until the process ends
    return *memory;
}
