// The print server's self-registration entry. Nothing needs registering on
// Linux: the chart-recorder object is created in-process by the program.
#define EXPORT extern "C" __attribute__((visibility("default")))

EXPORT long DllRegisterServer()
{
    return 0; // S_OK
}
