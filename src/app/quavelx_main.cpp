// quavelx: the desktop program. The window comes with the operator interface.
int main() { return 0; }
