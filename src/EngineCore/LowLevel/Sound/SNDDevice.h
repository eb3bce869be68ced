#pragma once

// The sound output. Owned by the kernel; constructing it does not start it: the client
// initialises it when it loads a game.
class SNDDevice
{
public:
    SNDDevice();
    ~SNDDevice();
    SNDDevice(const SNDDevice&) = delete;
    SNDDevice& operator=(const SNDDevice&) = delete;

    bool IsInitialized() const { return m_initialized; }
    // Stops the output and releases the back-end when the device was initialised.
    void Shutdown();

private:
    bool m_initialized;
};
