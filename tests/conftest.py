import os
import sys

# The reference and the chain tables live beside the tests.
sys.path.insert(0, os.path.dirname(__file__))
