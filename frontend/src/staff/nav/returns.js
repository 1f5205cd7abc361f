// Screens for containers coming back (returns at the shop or on a trip, delivery receipts at the door).
export const RETURNS_SCREENS = []
