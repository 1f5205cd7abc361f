// Screens of the reports (the monthly report and the customer statement).
export const REPORT_SCREENS = []
