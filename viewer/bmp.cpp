#include "bmp.h"

int ImageLoad(const char *, Image *)
{
    return 0;
}
