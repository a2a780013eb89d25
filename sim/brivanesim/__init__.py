"""BlueZ and fetal-monitor simulator on a private D-Bus bus."""
