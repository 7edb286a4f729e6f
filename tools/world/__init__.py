"""Builders of the test world's content, one module per kind (see tools/world_content.py)."""
