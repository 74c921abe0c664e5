# Tests of the picture reader.
