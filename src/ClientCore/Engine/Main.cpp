/*
 * Starts the player; Run's result becomes the process exit code.
 */
#include "ClientCore/Engine/ClientEntry.h"

int main(int, char**, char**)
{
    return ClientEntry::Run();
}
