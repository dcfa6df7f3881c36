// Offsets of the scanning service's performance object and counters, as the
// body-scan DLL counts them (even numbers: names; help texts follow each).
#define CVXOBJ 0
#define SCANNED 2
#define REPAIRED 4
#define QUARANTINED 6
#define REPLACED 8
#define INFECTED 20
#define QUARANTINEFAILED 22
#define SCANFAILED 24
#define SCANTIME 26
