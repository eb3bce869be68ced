#pragma once

// Keeps the movies being played. Owned by the kernel.
class MOVMovieManager
{
public:
    MOVMovieManager();
    ~MOVMovieManager();
    MOVMovieManager(const MOVMovieManager&) = delete;
    MOVMovieManager& operator=(const MOVMovieManager&) = delete;
};
