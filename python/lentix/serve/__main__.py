"""python3 -m lentix.serve"""
import sys

from .main import main

sys.exit(main())
