# Tests of the warp mesh.
